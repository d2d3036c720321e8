/* The screen side of bench/viewer-million: reads a region of the X screen with XGetImage
 * every few milliseconds.
 *
 *   viewer-million-watch change X Y W H TIMEOUT_MS SETTLE_MS -- COMMAND ...
 *       runs COMMAND (a click through xdotool) and prints, in ms from just before it, when
 *       the region first changed and when it last changed before SETTLE_MS without change:
 *       "first F last L" ("first -1 last -1" when nothing changed within TIMEOUT_MS).
 *   viewer-million-watch pixels X Y W H R G B TOLERANCE COUNT TIMEOUT_MS
 *       waits until at least COUNT pixels of the region lie within TOLERANCE of R G B and
 *       prints the ms it waited ("-1" after TIMEOUT_MS), then the count.
 *
 *   viewer-million-watch ping WINDOW INTERVAL_MS
 *       sends the window a _NET_WM_PING every INTERVAL_MS until stdin ends, and prints for
 *       each "SENT_MS LATENCY_MS" (CLOCK_MONOTONIC, ms) once the reply came: a Qt window
 *       answers from its GUI thread's event loop, so a late reply is a GUI thread that was
 *       held. A ping still unanswered is printed with its wait so far every second.
 *
 * Coordinates are the root window's. Built by the bench script with cc -O2 ... -lX11. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static void pause_ms(double ms) {
  struct timespec t = {(time_t)(ms / 1000), (long)((ms - 1000 * (long)(ms / 1000)) * 1e6)};
  nanosleep(&t, NULL);
}

static Display* display;
static Window root;

/* FNV-1a over the region's pixels; 0 when the region could not be read. */
static uint64_t region_hash(int x, int y, int w, int h) {
  XImage* image = XGetImage(display, root, x, y, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
  if (image == NULL) return 0;
  uint64_t hash = 1469598103934665603ull;
  for (int row = 0; row < h; ++row) {
    const unsigned char* p =
        (const unsigned char*)image->data + (size_t)row * image->bytes_per_line;
    for (int i = 0; i < w * image->bits_per_pixel / 8; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
  }
  XDestroyImage(image);
  return hash;
}

static long region_count(int x, int y, int w, int h, int r, int g, int b, int tolerance) {
  XImage* image = XGetImage(display, root, x, y, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
  if (image == NULL) return -1;
  long n = 0;
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col) {
      const unsigned long pixel = XGetPixel(image, col, row);
      const int pr = (int)((pixel >> 16) & 0xff), pg = (int)((pixel >> 8) & 0xff),
                pb = (int)(pixel & 0xff);
      if (abs(pr - r) <= tolerance && abs(pg - g) <= tolerance && abs(pb - b) <= tolerance) ++n;
    }
  XDestroyImage(image);
  return n;
}

#include <poll.h>
#define MAX_PINGS 4096

static int ping(Window window, double interval) {
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom net_wm_ping = XInternAtom(display, "_NET_WM_PING", False);
  XSelectInput(display, root, StructureNotifyMask); /* where Qt sends its answers */
  static double sent_at[MAX_PINGS];
  static int answered[MAX_PINGS];
  long next_serial = 1, oldest = 1;
  double next_send = now_ms(), last_report = now_ms();
  setvbuf(stdout, NULL, _IOLBF, 0);
  for (;;) {
    const double t = now_ms();
    if (t >= next_send && next_serial - oldest < MAX_PINGS) {
      XEvent event;
      memset(&event, 0, sizeof event);
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = protocols;
      event.xclient.format = 32;
      event.xclient.data.l[0] = (long)net_wm_ping;
      event.xclient.data.l[1] = next_serial;
      event.xclient.data.l[2] = (long)window;
      sent_at[next_serial % MAX_PINGS] = t;
      answered[next_serial % MAX_PINGS] = 0;
      ++next_serial;
      XSendEvent(display, window, False, NoEventMask, &event);
      XFlush(display);
      next_send += interval;
      if (next_send < t) next_send = t + interval;
    }
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != ClientMessage || event.xclient.message_type != protocols ||
          (Atom)event.xclient.data.l[0] != net_wm_ping)
        continue;
      const long serial = event.xclient.data.l[1];
      if (serial < oldest || serial >= next_serial || answered[serial % MAX_PINGS]) continue;
      answered[serial % MAX_PINGS] = 1;
      printf("%.1f %.1f\n", sent_at[serial % MAX_PINGS], now_ms() - sent_at[serial % MAX_PINGS]);
    }
    while (oldest < next_serial && answered[oldest % MAX_PINGS]) ++oldest;
    if (oldest < next_serial && now_ms() - last_report > 1000) {
      last_report = now_ms();
      printf("%.1f %.1f waiting\n", sent_at[oldest % MAX_PINGS],
             now_ms() - sent_at[oldest % MAX_PINGS]);
    }
    struct pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {0, POLLIN, 0}};
    const double wait = next_send - now_ms();
    if (poll(fds, 2, wait > 0 ? (int)wait + 1 : 0) > 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
      char buffer[256];
      if (read(0, buffer, sizeof buffer) <= 0) return 0;
    }
  }
}

static int usage(void) {
  fprintf(stderr,
          "usage: viewer-million-watch change X Y W H TIMEOUT_MS SETTLE_MS -- COMMAND ...\n"
          "       viewer-million-watch pixels X Y W H R G B TOLERANCE COUNT TIMEOUT_MS\n"
          "       viewer-million-watch ping WINDOW INTERVAL_MS\n");
  return 2;
}

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "viewer-million-watch: no X display\n");
    return 1;
  }
  root = DefaultRootWindow(display);
  if (strcmp(argv[1], "change") == 0) {
    if (argc < 10 || strcmp(argv[8], "--") != 0) return usage();
    const int x = atoi(argv[2]), y = atoi(argv[3]), w = atoi(argv[4]), h = atoi(argv[5]);
    const double timeout = atof(argv[6]), settle = atof(argv[7]);
    const uint64_t before = region_hash(x, y, w, h);
    const double start = now_ms();
    const pid_t child = fork();
    if (child == 0) {
      execvp(argv[9], argv + 9);
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    double first = -1, last = -1;
    uint64_t seen = before;
    for (;;) {
      const double t = now_ms() - start;
      const uint64_t hash = region_hash(x, y, w, h);
      if (hash != seen) {
        seen = hash;
        last = t;
        if (first < 0) first = t;
      }
      if (first < 0 && t > timeout) break;
      if (first >= 0 && t - last > settle) break;
      if (t > timeout + settle + 60000) break;
      pause_ms(2);
    }
    printf("first %.1f last %.1f\n", first, last);
    return 0;
  }
  if (strcmp(argv[1], "pixels") == 0) {
    if (argc != 12) return usage();
    const int x = atoi(argv[2]), y = atoi(argv[3]), w = atoi(argv[4]), h = atoi(argv[5]);
    const int r = atoi(argv[6]), g = atoi(argv[7]), b = atoi(argv[8]), tolerance = atoi(argv[9]);
    const long count = atol(argv[10]);
    const double timeout = atof(argv[11]), start = now_ms();
    long n = 0;
    for (;;) {
      n = region_count(x, y, w, h, r, g, b, tolerance);
      if (n >= count) {
        printf("%.1f %ld\n", now_ms() - start, n);
        return 0;
      }
      if (now_ms() - start > timeout) break;
      pause_ms(5);
    }
    printf("-1 %ld\n", n);
    return 0;
  }
  if (strcmp(argv[1], "ping") == 0) {
    if (argc != 4) return usage();
    return ping((Window)strtoul(argv[2], NULL, 0), atof(argv[3]));
  }
  return usage();
}
