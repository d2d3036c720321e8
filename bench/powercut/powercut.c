// A power cut for the tests, preloaded into the service (LD_PRELOAD): it keeps, beside the
// folder it watches, what a disk would still hold if the power went now. A file's bytes
// count once the file was synced (fsync, fdatasync, a write with RWF_DSYNC), a folder's
// names once the folder was synced; everything written, renamed, made or removed since is
// lost. After kill -9, powercut-rebuild makes the watched folder what the disk would hold.
//
//   VELMARIS_POWERCUT_ROOT   the folder watched (and its subfolders)
//   VELMARIS_POWERCUT_STATE  a folder of its own for the synced state
//
// State: one file per file identity ("f<id>", its bytes when last synced) and "manifest",
// the names of every synced folder ("d <folder>" lines, then "f <id> <name>" lines), each
// replaced whole when a folder is synced. A file's identity is made when it is created, so a
// reused inode number is a new file. What the program had when it started counts as synced.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#ifndef RWF_DSYNC
#define RWF_DSYNC 0x00000002
#endif
#ifndef RWF_SYNC
#define RWF_SYNC 0x00000004
#endif

#define MAX_FDS 65536
#define MAX_FILES 8192
#define MAX_RANGES 16

typedef struct {
  uint64_t from, to;
} Range;

typedef struct {
  int used;
  dev_t dev;
  ino_t ino;
  uint64_t id;
  // Written since the last sync; when the list overflows, the whole file is.
  Range ranges[MAX_RANGES];
  int nranges;
  int all;
} File;

typedef struct {
  char* path;  // relative to the root, "" for the root
  char* listing;
} Folder;

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static char root[PATH_MAX];
static size_t rootLength;
static char state[PATH_MAX];
static int active;
static uint64_t nextId = 1;
static File files[MAX_FILES];
// Per descriptor: 1 + its file's index in files, or the folder it is (relative to the root).
static int fdFile[MAX_FDS];
static char* fdFolder[MAX_FDS];
static Folder* folders;
static size_t nfolders;

static int (*real_open)(const char*, int, ...);
static int (*real_openat)(int, const char*, int, ...);
static int (*real_close)(int);
static ssize_t (*real_write)(int, const void*, size_t);
static ssize_t (*real_pwrite)(int, const void*, size_t, off_t);
static ssize_t (*real_writev)(int, const struct iovec*, int);
static ssize_t (*real_pwritev)(int, const struct iovec*, int, off_t);
static ssize_t (*real_pwritev2)(int, const struct iovec*, int, off_t, int);
static int (*real_fsync)(int);
static int (*real_fdatasync)(int);

#define RESOLVE(name) real_##name = dlsym(RTLD_NEXT, #name)

static void resolve(void) {
  RESOLVE(open);
  RESOLVE(openat);
  RESOLVE(close);
  RESOLVE(write);
  RESOLVE(pwrite);
  RESOLVE(writev);
  RESOLVE(pwritev);
  RESOLVE(pwritev2);
  RESOLVE(fsync);
  RESOLVE(fdatasync);
}

static void die(const char* what) {
  char line[PATH_MAX + 128];
  int n = snprintf(line, sizeof line, "powercut: %s: %s\n", what, strerror(errno));
  if (n > 0) (void)!real_write(2, line, (size_t)n);
  abort();
}

// The path relative to the root, or NULL when it is not inside it.
static const char* inside(const char* absolute) {
  if (strncmp(absolute, root, rootLength) != 0) return NULL;
  if (absolute[rootLength] == 0) return absolute + rootLength;
  if (absolute[rootLength] != '/') return NULL;
  return absolute + rootLength + 1;
}

static int fdPath(int fd, char* out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, out, size - 1);
  if (n < 0) return -1;
  out[n] = 0;
  return 0;
}

static File* fileOf(dev_t dev, ino_t ino) {
  for (size_t i = 0; i < MAX_FILES; ++i)
    if (files[i].used && files[i].dev == dev && files[i].ino == ino) return &files[i];
  return NULL;
}

static File* newFile(dev_t dev, ino_t ino) {
  File* f = fileOf(dev, ino);
  if (f == NULL) {
    for (size_t i = 0; i < MAX_FILES && f == NULL; ++i)
      if (!files[i].used) f = &files[i];
    if (f == NULL) {
      errno = ENOSPC;
      die("too many files");
    }
  }
  memset(f, 0, sizeof *f);
  f->used = 1;
  f->dev = dev;
  f->ino = ino;
  f->id = nextId++;
  return f;
}

static void shadowName(uint64_t id, char* out, size_t size) {
  snprintf(out, size, "%s/f%llu", state, (unsigned long long)id);
}

// Copies [from, to) of fd into the file's shadow and gives the shadow fd's size.
static void copyRanges(int fd, File* f) {
  char name[PATH_MAX];
  shadowName(f->id, name, sizeof name);
  int out = real_open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (out < 0) die(name);
  struct stat st;
  if (fstat(fd, &st) != 0) die("fstat");
  uint64_t size = (uint64_t)st.st_size;
  // The program's descriptor may be open for writing only.
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const int in = real_open(link, O_RDONLY | O_CLOEXEC);
  if (in < 0) die(link);
  static char buffer[1 << 20];
  Range whole = {0, size};
  const Range* ranges = f->all ? &whole : f->ranges;
  int nranges = f->all ? 1 : f->nranges;
  for (int r = 0; r < nranges; ++r) {
    uint64_t at = ranges[r].from, end = ranges[r].to < size ? ranges[r].to : size;
    while (at < end) {
      size_t want = end - at < sizeof buffer ? (size_t)(end - at) : sizeof buffer;
      ssize_t n = pread(in, buffer, want, (off_t)at);
      if (n <= 0) break;
      if (real_pwrite(out, buffer, (size_t)n, (off_t)at) != n) die(name);
      at += (uint64_t)n;
    }
  }
  if (ftruncate(out, (off_t)size) != 0) die(name);
  real_close(in);
  real_close(out);
  f->nranges = 0;
  f->all = 0;
}

static void markWritten(int fd, uint64_t from, uint64_t bytes) {
  if (fd < 0 || fd >= MAX_FDS || fdFile[fd] == 0 || bytes == 0) return;
  File* f = &files[fdFile[fd] - 1];
  if (f->all) return;
  for (int r = 0; r < f->nranges; ++r) {
    // Appends extend the last range; anything touching a range joins it.
    if (from <= f->ranges[r].to && from + bytes >= f->ranges[r].from) {
      if (from < f->ranges[r].from) f->ranges[r].from = from;
      if (from + bytes > f->ranges[r].to) f->ranges[r].to = from + bytes;
      return;
    }
  }
  if (f->nranges == MAX_RANGES) {
    f->all = 1;
    return;
  }
  f->ranges[f->nranges].from = from;
  f->ranges[f->nranges].to = from + bytes;
  ++f->nranges;
}

static void writeManifest(void) {
  char name[PATH_MAX], tmp[PATH_MAX];
  snprintf(name, sizeof name, "%s/manifest", state);
  snprintf(tmp, sizeof tmp, "%s/manifest.tmp", state);
  int out = real_open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) die(tmp);
  for (size_t i = 0; i < nfolders; ++i) {
    size_t length = strlen(folders[i].path);
    if (real_write(out, "d ", 2) != 2 || real_write(out, folders[i].path, length) != (ssize_t)length ||
        real_write(out, "\n", 1) != 1)
      die(tmp);
    length = strlen(folders[i].listing);
    if (real_write(out, folders[i].listing, length) != (ssize_t)length) die(tmp);
  }
  real_close(out);
  if (rename(tmp, name) != 0) die(name);
}

// The folder's names as they are now become its synced names.
static void syncFolder(const char* relative) {
  char absolute[PATH_MAX];
  snprintf(absolute, sizeof absolute, "%s%s%s", root, *relative ? "/" : "", relative);
  DIR* dir = opendir(absolute);
  if (dir == NULL) return;
  size_t size = 4096, used = 0;
  char* listing = malloc(size);
  listing[0] = 0;
  struct dirent* entry;
  while ((entry = readdir(dir)) != NULL) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    struct stat st;
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    File* f = fileOf(st.st_dev, st.st_ino);
    // Made some way this layer does not see: nothing of it was synced.
    if (f == NULL) f = newFile(st.st_dev, st.st_ino);
    char line[PATH_MAX + 64];
    int n = snprintf(line, sizeof line, "f %llu %s\n", (unsigned long long)f->id, entry->d_name);
    while (used + (size_t)n + 1 > size) listing = realloc(listing, size *= 2);
    memcpy(listing + used, line, (size_t)n + 1);
    used += (size_t)n;
  }
  closedir(dir);
  for (size_t i = 0; i < nfolders; ++i) {
    if (strcmp(folders[i].path, relative) == 0) {
      free(folders[i].listing);
      folders[i].listing = listing;
      writeManifest();
      return;
    }
  }
  folders = realloc(folders, (nfolders + 1) * sizeof *folders);
  folders[nfolders].path = strdup(relative);
  folders[nfolders].listing = listing;
  ++nfolders;
  writeManifest();
}

// At start everything there counts as synced.
static void takeAll(const char* relative) {
  char absolute[PATH_MAX];
  snprintf(absolute, sizeof absolute, "%s%s%s", root, *relative ? "/" : "", relative);
  DIR* dir = opendir(absolute);
  if (dir == NULL) return;
  struct dirent* entry;
  while ((entry = readdir(dir)) != NULL) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    char child[PATH_MAX];
    snprintf(child, sizeof child, "%s%s%s", relative, *relative ? "/" : "", entry->d_name);
    struct stat st;
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      takeAll(child);
    } else if (S_ISREG(st.st_mode)) {
      File* f = newFile(st.st_dev, st.st_ino);
      int fd = real_openat(dirfd(dir), entry->d_name, O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        f->all = 1;
        copyRanges(fd, f);
        real_close(fd);
      }
    }
  }
  closedir(dir);
  syncFolder(relative);
}

__attribute__((constructor)) static void start(void) {
  resolve();
  const char* r = getenv("VELMARIS_POWERCUT_ROOT");
  const char* s = getenv("VELMARIS_POWERCUT_STATE");
  if (r == NULL || s == NULL || realpath(r, root) == NULL) return;
  snprintf(state, sizeof state, "%s", s);
  rootLength = strlen(root);
  mkdir(state, 0700);
  pthread_mutex_lock(&lock);
  takeAll("");
  active = 1;
  pthread_mutex_unlock(&lock);
}

// A descriptor just opened: a file inside the root is followed, a folder remembered.
static void opened(int fd, int created) {
  if (fd < 0 || fd >= MAX_FDS) return;
  fdFile[fd] = 0;
  free(fdFolder[fd]);
  fdFolder[fd] = NULL;
  char path[PATH_MAX];
  if (fdPath(fd, path, sizeof path) != 0) return;
  const char* relative = inside(path);
  if (relative == NULL) return;
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    fdFolder[fd] = strdup(relative);
  } else if (S_ISREG(st.st_mode)) {
    File* f = created ? NULL : fileOf(st.st_dev, st.st_ino);
    if (f == NULL) f = newFile(st.st_dev, st.st_ino);
    fdFile[fd] = (int)(f - files) + 1;
  }
}

static int existsAt(int dirfd, const char* path) {
  struct stat st;
  return fstatat(dirfd, path, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

static int openCommon(int dirfd, const char* path, int flags, mode_t mode) {
  if (!active) return real_openat(dirfd, path, flags, mode);
  pthread_mutex_lock(&lock);
  const int existed = (flags & O_CREAT) ? existsAt(dirfd, path) : 1;
  const int fd = real_openat(dirfd, path, flags, mode);
  if (fd >= 0) {
    opened(fd, !existed);
    if ((flags & O_TRUNC) && fd < MAX_FDS && fdFile[fd]) files[fdFile[fd] - 1].all = 1;
  }
  pthread_mutex_unlock(&lock);
  return fd;
}

// The mode argument, which the caller passes only with O_CREAT or O_TMPFILE.
#define MODE_ARGUMENT(flags, mode)            \
  mode_t mode = 0;                            \
  if ((flags) & (O_CREAT | O_TMPFILE)) {      \
    va_list args;                             \
    va_start(args, flags);                    \
    mode = (mode_t)va_arg(args, int);         \
    va_end(args);                             \
  }                                           \
  if (real_openat == NULL) resolve();

int open(const char* path, int flags, ...) {
  MODE_ARGUMENT(flags, mode)
  return openCommon(AT_FDCWD, path, flags, mode);
}
int open64(const char* path, int flags, ...) __attribute__((alias("open")));

int openat(int dirfd, const char* path, int flags, ...) {
  MODE_ARGUMENT(flags, mode)
  return openCommon(dirfd, path, flags, mode);
}
int openat64(int dirfd, const char* path, int flags, ...) __attribute__((alias("openat")));

int close(int fd) {
  if (active && fd >= 0 && fd < MAX_FDS) {
    pthread_mutex_lock(&lock);
    fdFile[fd] = 0;
    free(fdFolder[fd]);
    fdFolder[fd] = NULL;
    pthread_mutex_unlock(&lock);
  }
  return real_close(fd);
}

static int synced(int fd) {
  if (!active || fd < 0 || fd >= MAX_FDS) return 0;
  pthread_mutex_lock(&lock);
  if (fdFile[fd]) copyRanges(fd, &files[fdFile[fd] - 1]);
  if (fdFolder[fd]) syncFolder(fdFolder[fd]);
  pthread_mutex_unlock(&lock);
  return 0;
}

int fsync(int fd) {
  const int result = real_fsync(fd);
  if (result == 0) synced(fd);
  return result;
}

int fdatasync(int fd) {
  const int result = real_fdatasync(fd);
  if (result == 0) synced(fd);
  return result;
}

// Where the descriptor's last write began, from its position after it.
static void wroteAtPosition(int fd, ssize_t n) {
  if (!active || n <= 0 || fd < 0 || fd >= MAX_FDS || fdFile[fd] == 0) return;
  pthread_mutex_lock(&lock);
  const off_t end = lseek(fd, 0, SEEK_CUR);
  if (end >= n) markWritten(fd, (uint64_t)(end - n), (uint64_t)n);
  pthread_mutex_unlock(&lock);
}

static void wroteAt(int fd, off_t at, ssize_t n) {
  if (!active || n <= 0 || fd < 0 || fd >= MAX_FDS || fdFile[fd] == 0) return;
  pthread_mutex_lock(&lock);
  markWritten(fd, (uint64_t)at, (uint64_t)n);
  pthread_mutex_unlock(&lock);
}

ssize_t write(int fd, const void* bytes, size_t size) {
  if (real_write == NULL) resolve();
  const ssize_t n = real_write(fd, bytes, size);
  wroteAtPosition(fd, n);
  return n;
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
  const ssize_t n = real_writev(fd, parts, count);
  wroteAtPosition(fd, n);
  return n;
}

ssize_t pwrite(int fd, const void* bytes, size_t size, off_t at) {
  const ssize_t n = real_pwrite(fd, bytes, size, at);
  wroteAt(fd, at, n);
  return n;
}
ssize_t pwrite64(int fd, const void* bytes, size_t size, off_t at) __attribute__((alias("pwrite")));

ssize_t pwritev(int fd, const struct iovec* parts, int count, off_t at) {
  const ssize_t n = real_pwritev(fd, parts, count, at);
  wroteAt(fd, at, n);
  return n;
}
ssize_t pwritev64(int fd, const struct iovec* parts, int count, off_t at)
    __attribute__((alias("pwritev")));

ssize_t pwritev2(int fd, const struct iovec* parts, int count, off_t at, int flags) {
  const ssize_t n = real_pwritev2(fd, parts, count, at, flags);
  if (at == -1)
    wroteAtPosition(fd, n);
  else
    wroteAt(fd, at, n);
  // A write that carries its own sync: what it wrote, and what came before, is on disk.
  if (n > 0 && (flags & (RWF_DSYNC | RWF_SYNC))) synced(fd);
  return n;
}
ssize_t pwritev64v2(int fd, const struct iovec* parts, int count, off_t at, int flags)
    __attribute__((alias("pwritev2")));
