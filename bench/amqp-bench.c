/* The durable counterpart of mqtt-bench for an AMQP 0-9-1 broker: N clients, each on its own
 * TLS connection and its own durable queue, publish persistent messages of a given size through
 * the default exchange with publisher confirms, each keeping a window of W unconfirmed messages,
 * for D seconds. A confirm arrives once the broker has the message on disk.
 * Prints confirmed messages per second, latency percentiles (publish -> confirm) and, given the
 * broker's process id, its CPU time per confirmed message over the same interval.
 *
 *   amqp-bench host port cafile clients seconds payload window [broker-pid]
 *
 * Built by bench/broker-side-by-side against librabbitmq (Debian: librabbitmq-dev). */
#include <amqp.h>
#include <amqp_framing.h>
#include <amqp_ssl_socket.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

/* Seconds as a double from a clock that setting the system time does not move. The latencies and
   the measured interval both rest on differences of these values. */
static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

/* One per client thread. main fills it before the thread starts and then reads only the three
   atomics while it runs; lat and nlat are read after the join, so they need no lock. */
typedef struct {
  const char* host;
  int port;
  const char* ca;
  int index;
  int window;
  int size;
  char* payload;
  atomic_long confirmed;
  atomic_int ready;
  atomic_int failed;
  /* publish time per delivery tag, modulo a power of two above the window */
  double* sentAt;
  /* The ring size less one. With a window of 100 the ring has 128 slots, so tags 1 and 129 share
     one; published - confirmedTag never exceeds 100, so a slot is overwritten only after
     confirmedTag has passed its old tag. */
  uint64_t mask;
  double* lat;
  long nlat;
  long latcap;
} client_t;

/* Both flags are set by main alone and polled by the clients: go_flag starts the publishing
   together, stop_flag ends it and also frees clients still waiting to start. */
static atomic_int stop_flag;
static atomic_int go_flag;

static int ok_reply(amqp_rpc_reply_t r, const char* what, int index) {
  if (r.reply_type == AMQP_RESPONSE_NORMAL) return 1;
  fprintf(stderr, "amqp-bench: client %d: %s failed (reply %d, library error %s)\n", index, what,
          (int)r.reply_type, amqp_error_string2(r.library_error));
  return 0;
}

/* Reads one frame and counts the confirms it carries; 0 on a timeout, -1 on an error. */
static int take_frame(client_t* c, amqp_connection_state_t conn, uint64_t* confirmedTag,
                      struct timeval* timeout) {
  amqp_frame_t frame;
  /* Without a timeout this blocks until a frame comes, as the publishing loop wants it; the drain
     at the end passes a limit instead. */
  const int status = timeout ? amqp_simple_wait_frame_noblock(conn, &frame, timeout)
                             : amqp_simple_wait_frame(conn, &frame);
  if (status == AMQP_STATUS_TIMEOUT) return 0;
  if (status != AMQP_STATUS_OK) return -1;
  if (frame.frame_type != AMQP_FRAME_METHOD) return 1;
  if (frame.payload.method.id == AMQP_BASIC_NACK_METHOD) {
    fprintf(stderr, "amqp-bench: client %d: the broker refused a message\n", c->index);
    return -1;
  }
  if (frame.payload.method.id != AMQP_BASIC_ACK_METHOD) return 1;
  const amqp_basic_ack_t* ack = frame.payload.method.decoded;
  const uint64_t upTo = ack->delivery_tag;
  /* One ack can cover a run of tags. With confirmedTag at 4, an ack for 7 with multiple set takes
     in 5, 6 and 7 and adds 3 to the count; without it only 7 is counted. */
  const uint64_t from = ack->multiple ? *confirmedTag + 1 : upTo;
  const double t = now();
  for (uint64_t tag = from; tag <= upTo; ++tag) {
    /* All tags of one ack share a single clock reading, as they arrived together. Once lat is full
       further samples are dropped, while the confirms still count towards the rate. */
    if (c->nlat < c->latcap) c->lat[c->nlat++] = t - c->sentAt[tag & c->mask];
  }
  atomic_fetch_add(&c->confirmed, (long)(upTo - from + 1));
  if (upTo > *confirmedTag) *confirmedTag = upTo;
  return 1;
}

static void* run_client(void* arg) {
  client_t* c = arg;
  amqp_connection_state_t conn = amqp_new_connection();
  amqp_socket_t* socket = amqp_ssl_socket_new(conn);
  if (socket == NULL || amqp_ssl_socket_set_cacert(socket, c->ca) != AMQP_STATUS_OK) {
    fprintf(stderr, "amqp-bench: client %d: TLS set-up failed\n", c->index);
    atomic_store(&c->failed, 1);
    return NULL;
  }
  amqp_ssl_socket_set_verify_peer(socket, 1);
  amqp_ssl_socket_set_verify_hostname(socket, 0);
  if (amqp_socket_open(socket, c->host, c->port) != AMQP_STATUS_OK) {
    fprintf(stderr, "amqp-bench: client %d: cannot connect\n", c->index);
    atomic_store(&c->failed, 1);
    return NULL;
  }
  char queue[64];
  snprintf(queue, sizeof queue, "bench-durable-%d", c->index);
  const amqp_bytes_t queueName = amqp_cstring_bytes(queue);
  /* Each step is a request followed by a look at its reply, and the chain stops at the first that
     fails. Confirms are switched on before anything is published, so that the tags start at 1 with
     the first message; the purge empties what an earlier run left in the durable queue. */
  if (!ok_reply(amqp_login(conn, "/", 0, 131072, 0, AMQP_SASL_METHOD_PLAIN, "guest", "guest"),
                "login", c->index) ||
      (amqp_channel_open(conn, 1), !ok_reply(amqp_get_rpc_reply(conn), "channel", c->index)) ||
      (amqp_confirm_select(conn, 1), !ok_reply(amqp_get_rpc_reply(conn), "confirms", c->index)) ||
      (amqp_queue_declare(conn, 1, queueName, 0, /*durable*/ 1, 0, 0, amqp_empty_table),
       !ok_reply(amqp_get_rpc_reply(conn), "queue", c->index)) ||
      (amqp_queue_purge(conn, 1, queueName), !ok_reply(amqp_get_rpc_reply(conn), "purge", c->index))) {
    atomic_store(&c->failed, 1);
    return NULL;
  }
  amqp_basic_properties_t props;
  memset(&props, 0, sizeof props);
  /* The library sends only the properties flagged here; without the flag the delivery mode would
     be left out and the messages would not be persistent. */
  props._flags = AMQP_BASIC_DELIVERY_MODE_FLAG;
  props.delivery_mode = AMQP_DELIVERY_PERSISTENT;
  const amqp_bytes_t body = {(size_t)c->size, c->payload};
  /* Set only after the whole set-up, so that main starts the clock with every client connected. A
     client that fails before this leaves ready at 0 and sets failed instead. */
  atomic_store(&c->ready, 1);
  while (!atomic_load(&go_flag) && !atomic_load(&stop_flag)) usleep(1000);

  /* The broker numbers a channel's messages from 1 once confirms are on, so published is also the
     delivery tag of the message just sent. */
  uint64_t published = 0, confirmedTag = 0;
  int error = 0;
  while (!atomic_load(&stop_flag) && !error) {
    /* Fills the window, then waits for one frame. With a window of 4 and an ack covering three
       messages, the next round sends three more. */
    while (published - confirmedTag < (uint64_t)c->window) {
      ++published;
      /* Noted before the send, so the latency includes handing the message to the socket. */
      c->sentAt[published & c->mask] = now();
      if (amqp_basic_publish(conn, 1, amqp_empty_bytes, queueName, 0, 0, &props, body) !=
          AMQP_STATUS_OK) {
        error = 1;
        break;
      }
    }
    if (!error && take_frame(c, conn, &confirmedTag, NULL) < 0) error = 1;
  }
  if (error && !atomic_load(&stop_flag)) {
    fprintf(stderr, "amqp-bench: client %d: the connection failed\n", c->index);
    atomic_store(&c->failed, 1);
  }
  /* The outstanding confirms first, so that the queue's removal is the next reply. */
  struct timeval wait = {2, 0};
  /* Each wait may last two seconds, and a timeout ends the drain and skips the queue's removal
     without marking the client as failed. Confirms read here still add latency samples, although
     main has already taken its second count. */
  while (!error && confirmedTag < published) {
    const int got = take_frame(c, conn, &confirmedTag, &wait);
    if (got <= 0) error = 1;
  }
  if (!error) {
    amqp_queue_delete(conn, 1, queueName, 0, 0);
    amqp_channel_close(conn, 1, AMQP_REPLY_SUCCESS);
    amqp_connection_close(conn, AMQP_REPLY_SUCCESS);
  }
  amqp_destroy_connection(conn);
  return NULL;
}

/* User and system time of a process in clock ticks; -1 when it cannot be read. */
static long long process_ticks(int pid) {
  if (pid <= 0) return -1;
  char path[64], text[4096];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* f = fopen(path, "r");
  if (!f) return -1;
  const size_t n = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  text[n] = 0;
  /* The process name stands in parentheses and may itself hold spaces or a closing one, so the
     fields are counted from the last: in "812 (a) b) S 1" p + 2 points at the S. */
  const char* p = strrchr(text, ')');
  if (!p) return -1;
  unsigned long long utime = 0, stime = 0;
  /* After the name: state, then fields 4..13, then utime (14) and stime (15). */
  if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
    return -1;
  return (long long)(utime + stime);
}

static int cmpd(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  /* Compared rather than subtracted, since a difference of fractions of a second would become 0 as
     an int. */
  return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
  if (argc < 8) {
    fprintf(stderr, "usage: %s host port cafile clients seconds payload window [broker-pid]\n",
            argv[0]);
    return 2;
  }
  const int n = atoi(argv[4]), size = atoi(argv[6]), window = atoi(argv[7]);
  const double seconds = atof(argv[5]);
  const int pid = argc > 8 ? atoi(argv[8]) : 0;
  /* atoi and atof give 0 for text that is no number, so such arguments end here too, except for
     the payload, where 0 is a valid size. */
  if (n <= 0 || size < 0 || window <= 0 || seconds <= 0) return 2;
  client_t* cs = calloc((size_t)n, sizeof(client_t));
  pthread_t* threads = calloc((size_t)n, sizeof(pthread_t));
  /* The smallest power of two strictly above the window: 100 gives 128, and 64 gives 128 as well. */
  uint64_t ring = 1;
  while (ring <= (uint64_t)window) ring <<= 1;
  for (int i = 0; i < n; i++) {
    client_t* c = &cs[i];
    c->host = argv[1];
    c->port = atoi(argv[2]);
    c->ca = argv[3];
    c->index = i;
    c->window = window;
    c->size = size;
    c->payload = malloc((size_t)size + 1);
    memset(c->payload, 'x', (size_t)size);
    c->mask = ring - 1;
    c->sentAt = calloc(ring, sizeof(double));
    /* About two million samples shared among the clients: 8 clients get 251000 each. */
    c->latcap = 2000000 / n + 1000;
    c->lat = malloc(sizeof(double) * (size_t)c->latcap);
    pthread_create(&threads[i], NULL, run_client, c);
  }
  int failed = 0;
  /* Polls until every client is ready or one has failed; waiting for all alone would never end
     after a failed set-up. */
  for (;;) {
    int ready = 0;
    failed = 0;
    for (int i = 0; i < n; i++) {
      ready += atomic_load(&cs[i].ready);
      failed += atomic_load(&cs[i].failed);
    }
    if (failed || ready == n) break;
    usleep(10000);
  }
  if (failed) {
    atomic_store(&stop_flag, 1);
    for (int i = 0; i < n; i++) pthread_join(threads[i], NULL);
    return 1;
  }
  atomic_store(&go_flag, 1);
  /* Half a second to settle. Its confirms are left out of the rate by subtracting a0, but its
     latency samples stay in the percentiles. */
  usleep(500000);
  long a0 = 0, a1 = 0;
  /* Counts, CPU ticks and time are read in the same order at both ends, so the small delays
     between the readings largely cancel out. */
  for (int i = 0; i < n; i++) a0 += atomic_load(&cs[i].confirmed);
  const long long ticks0 = process_ticks(pid);
  const double t0 = now();
  usleep((useconds_t)(seconds * 1e6));
  for (int i = 0; i < n; i++) a1 += atomic_load(&cs[i].confirmed);
  const long long ticks1 = process_ticks(pid);
  const double t1 = now();
  atomic_store(&stop_flag, 1);
  for (int i = 0; i < n; i++) pthread_join(threads[i], NULL);
  failed = 0;
  for (int i = 0; i < n; i++) failed += atomic_load(&cs[i].failed);

  long total = 0;
  for (int i = 0; i < n; i++) total += cs[i].nlat;
  double* all = malloc(sizeof(double) * (size_t)(total + 1));
  long k = 0;
  for (int i = 0; i < n; i++) {
    memcpy(all + k, cs[i].lat, sizeof(double) * (size_t)cs[i].nlat);
    k += cs[i].nlat;
  }
  qsort(all, (size_t)total, sizeof(double), cmpd);
  const long confirmed = a1 - a0;
  /* Percentiles are picked by index from the sorted samples: of 200, p50 is number 100 and p99
     number 198, counted from 0. With no samples both print as 0. */
  printf("clients=%d payload=%d window=%d acked/s=%.0f p50_ms=%.3f p99_ms=%.3f", n, size, window,
         confirmed / (t1 - t0), total ? all[total / 2] * 1e3 : 0,
         total ? all[(long)(total * 0.99)] * 1e3 : 0);
  /* Left out without a broker pid, or if its ticks could not be read at either end. At 100 ticks a
     second, 250 ticks over 50000 confirms are 50 microseconds each. */
  if (ticks0 >= 0 && ticks1 >= 0 && confirmed > 0)
    printf(" server_cpu_us=%.1f",
           (double)(ticks1 - ticks0) / (double)sysconf(_SC_CLK_TCK) * 1e6 / (double)confirmed);
  printf("\n");
  return failed ? 1 : 0;
}
