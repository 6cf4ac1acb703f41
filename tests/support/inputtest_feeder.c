/*
 * vorn-inputtest-feeder: the one long-lived client of the Xorg "inputtest"
 * input driver sockets of the test desktop.
 *
 * The driver accepts exactly one client per device for the life of the
 * server (a second connection hangs it), so this process connects once at
 * desktop start and stays until the server goes away. Tests talk to it over
 * a UNIX stream socket of ours, one text command per line, one reply line
 * per command:
 *
 *   key <x-keycode> down|up       keyboard device
 *   button <n> down|up            relative pointer device (1 left, 2 middle,
 *                                 3 right, 4-7 wheel)
 *   motion <dx> <dy>              relative pointer, device units
 *   abs <vx> <vy>                 absolute pointer, raw valuators 0..65535
 *                                 spanning the whole screen
 *   release-all                   lets go of every key and button this
 *                                 feeder holds down
 *   sync                          waits until the server processed all
 *
 * A sync the server does not answer within five seconds is reported as
 * "error sync timeout"; the feeder stays usable.
 * Every command is synchronised with the server before "ok" is written, so
 * a reply means the events were processed. A malformed command gets
 * "error <why>" and changes nothing. The feeder exits when a driver socket
 * closes (the server ended) or on SIGTERM.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <xorg/xf86-input-inputtest-protocol.h>

enum { kKeyboard, kPointer, kAbsolute, kDeviceCount };
enum { kMaxClients = 8, kLineMax = 256, kMaxKeys = 256, kMaxButtons = 32 };

static int deviceFd[kDeviceCount] = {-1, -1, -1};
/* Events sent since the device's last finished sync. The driver answers a
 * sync only once it has events to process, so a sync with nothing sent would
 * never finish: such a device is already in step and is not asked. */
static int unsynced[kDeviceCount];
/* Syncs that timed out; their late answers are read and dropped. */
static int lateSyncs[kDeviceCount];
static unsigned char keyHeld[kMaxKeys];
static unsigned char buttonHeld[kMaxButtons];

static void fail(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  fputs("vorn-inputtest-feeder: ", stderr);
  vfprintf(stderr, fmt, args);
  fputc('\n', stderr);
  va_end(args);
  exit(1);
}

static int writeAll(int fd, const void* data, size_t size) {
  const char* p = data;
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    p += n;
    size -= (size_t)n;
  }
  return 0;
}

static int readAll(int fd, void* data, size_t size) {
  char* p = data;
  while (size > 0) {
    ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    p += n;
    size -= (size_t)n;
  }
  return 0;
}

/* The driver creates its socket while the server initialises the device;
 * wait for it to appear. */
static int connectDevice(const char* path, int timeoutMs) {
  struct sockaddr_un addr = {.sun_family = AF_UNIX};
  if (strlen(path) >= sizeof addr.sun_path) fail("socket path too long: %s", path);
  strcpy(addr.sun_path, path);
  for (int waited = 0;; waited += 50) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("socket: %s", strerror(errno));
    if (connect(fd, (struct sockaddr*)&addr, sizeof addr) == 0) return fd;
    close(fd);
    if (waited >= timeoutMs) fail("cannot connect to %s: %s", path, strerror(errno));
    struct timespec pause = {0, 50 * 1000 * 1000};
    nanosleep(&pause, NULL);
  }
}

static void handshake(int fd) {
  xf86ITEventClientVersion hello = {
      .header = {.length = sizeof hello, .type = XF86IT_EVENT_CLIENT_VERSION},
      .major = XF86IT_PROTOCOL_VERSION_MAJOR,
      .minor = XF86IT_PROTOCOL_VERSION_MINOR};
  xf86ITResponseServerVersion reply;
  if (writeAll(fd, &hello, sizeof hello) < 0 || readAll(fd, &reply, sizeof reply) < 0)
    fail("handshake failed");
  if (reply.header.type != XF86IT_RESPONSE_SERVER_VERSION)
    fail("unexpected handshake reply %d", (int)reply.header.type);
}

/* Reads one answer from the driver; returns 0 for a finished sync. */
static int readSyncFinished(int device) {
  xf86ITResponseSyncFinished done;
  if (readAll(deviceFd[device], &done, sizeof done) < 0) return -1;
  return done.header.type == XF86IT_RESPONSE_SYNC_FINISHED ? 0 : -1;
}

/* Returns 0 once the server processed everything sent to the device, 1 when
 * that took longer than five seconds, -1 when the server is gone. */
static int syncDevice(int device) {
  if (!unsynced[device]) return 0;
  xf86ITEventWaitForSync wait = {
      .header = {.length = sizeof wait, .type = XF86IT_EVENT_WAIT_FOR_SYNC}};
  if (writeAll(deviceFd[device], &wait, sizeof wait) < 0) return -1;
  struct pollfd fd = {.fd = deviceFd[device], .events = POLLIN};
  int ready;
  do ready = poll(&fd, 1, 5000);
  while (ready < 0 && errno == EINTR);
  if (ready == 0) {
    ++lateSyncs[device];
    return 1;
  }
  if (readSyncFinished(device) < 0) return -1;
  unsynced[device] = 0;
  return 0;
}

static int sendKey(int keycode, int press) {
  xf86ITEventKey event = {.header = {.length = sizeof event, .type = XF86IT_EVENT_KEY},
                          .key_code = keycode,
                          .is_press = (uint32_t)press};
  if (writeAll(deviceFd[kKeyboard], &event, sizeof event) < 0) return -1;
  unsynced[kKeyboard] = 1;
  keyHeld[keycode] = (unsigned char)press;
  return 0;
}

static int sendButton(int button, int press) {
  xf86ITEventButton event;
  memset(&event, 0, sizeof event);
  event.header.length = sizeof event;
  event.header.type = XF86IT_EVENT_BUTTON;
  event.button = button;
  event.is_press = (uint32_t)press;
  if (writeAll(deviceFd[kPointer], &event, sizeof event) < 0) return -1;
  unsynced[kPointer] = 1;
  buttonHeld[button] = (unsigned char)press;
  return 0;
}

static int sendMotion(int device, int absolute, double x, double y) {
  xf86ITEventMotion event;
  memset(&event, 0, sizeof event);
  event.header.length = sizeof event;
  event.header.type = XF86IT_EVENT_MOTION;
  event.is_absolute = (uint32_t)absolute;
  event.valuators.mask[0] = 0x3;
  event.valuators.valuators[0] = x;
  event.valuators.valuators[1] = y;
  unsynced[device] = 1;
  return writeAll(deviceFd[device], &event, sizeof event);
}

static int parsePress(const char* word) {
  if (strcmp(word, "down") == 0) return 1;
  if (strcmp(word, "up") == 0) return 0;
  return -1;
}

/* Runs one command line; writes the reply into `reply`. Returns -1 when the
 * server connection is gone. */
static int runCommand(char* line, char* reply, size_t replySize) {
  char verb[32], a[64], b[64], extra[2];
  int fields = sscanf(line, "%31s %63s %63s %1s", verb, a, b, extra);
  int io = 0;
  int device = -1;
  char* end;
  if (fields < 1) {
    snprintf(reply, replySize, "error empty command\n");
    return 0;
  }
  if (strcmp(verb, "key") == 0 && fields == 3) {
    long code = strtol(a, &end, 10);
    int press = parsePress(b);
    if (*end || code < 8 || code > 255 || press < 0) goto bad;
    io = sendKey((int)code, press);
    device = kKeyboard;
  } else if (strcmp(verb, "button") == 0 && fields == 3) {
    long button = strtol(a, &end, 10);
    int press = parsePress(b);
    if (*end || button < 1 || button >= kMaxButtons || press < 0) goto bad;
    io = sendButton((int)button, press);
    device = kPointer;
  } else if ((strcmp(verb, "motion") == 0 || strcmp(verb, "abs") == 0) && fields == 3) {
    int absolute = verb[0] == 'a';
    char* endY;
    double x = strtod(a, &end), y = strtod(b, &endY);
    if (*end || *endY || x != x || y != y) goto bad;
    if (absolute && (x < 0 || x > 65535 || y < 0 || y > 65535)) goto bad;
    device = absolute ? kAbsolute : kPointer;
    io = sendMotion(device, absolute, x, y);
  } else if (strcmp(verb, "release-all") == 0 && fields == 1) {
    for (int k = 0; k < kMaxKeys && io == 0; ++k)
      if (keyHeld[k]) io = sendKey(k, 0);
    for (int n = 0; n < kMaxButtons && io == 0; ++n)
      if (buttonHeld[n]) io = sendButton(n, 0);
  } else if (strcmp(verb, "sync") == 0 && fields == 1) {
  } else {
    goto bad;
  }
  if (io < 0) return -1;
  int late = 0;
  for (int d = 0; d < kDeviceCount; ++d) {
    if (device >= 0 && d != device) continue;
    int synced = syncDevice(d);
    if (synced < 0) return -1;
    late |= synced;
  }
  snprintf(reply, replySize, late ? "error sync timeout\n" : "ok\n");
  return 0;
bad:
  snprintf(reply, replySize, "error bad command\n");
  return 0;
}

struct Client {
  int fd;
  size_t used;
  char buffer[kLineMax];
};

static volatile sig_atomic_t stopping;
static void onSignal(int sig) {
  (void)sig;
  stopping = 1;
}

int main(int argc, char** argv) {
  const char* paths[kDeviceCount] = {NULL, NULL, NULL};
  const char* controlPath = NULL;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--keyboard") == 0)
      paths[kKeyboard] = argv[i + 1];
    else if (strcmp(argv[i], "--pointer") == 0)
      paths[kPointer] = argv[i + 1];
    else if (strcmp(argv[i], "--absolute") == 0)
      paths[kAbsolute] = argv[i + 1];
    else if (strcmp(argv[i], "--control") == 0)
      controlPath = argv[i + 1];
    else
      fail("unknown argument %s", argv[i]);
  }
  if (!paths[kKeyboard] || !paths[kPointer] || !paths[kAbsolute] || !controlPath)
    fail("usage: --keyboard S --pointer S --absolute S --control S");

  signal(SIGPIPE, SIG_IGN);
  struct sigaction action = {.sa_handler = onSignal};
  sigaction(SIGTERM, &action, NULL);
  sigaction(SIGINT, &action, NULL);

  for (int d = 0; d < kDeviceCount; ++d) {
    deviceFd[d] = connectDevice(paths[d], 20000);
    handshake(deviceFd[d]);
  }

  struct sockaddr_un addr = {.sun_family = AF_UNIX};
  if (strlen(controlPath) >= sizeof addr.sun_path) fail("control path too long");
  strcpy(addr.sun_path, controlPath);
  unlink(controlPath);
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  mode_t old = umask(077);
  if (listener < 0 || bind(listener, (struct sockaddr*)&addr, sizeof addr) < 0 ||
      listen(listener, 8) < 0)
    fail("control socket %s: %s", controlPath, strerror(errno));
  umask(old);

  struct Client clients[kMaxClients];
  for (int i = 0; i < kMaxClients; ++i) clients[i].fd = -1;

  while (!stopping) {
    struct pollfd fds[1 + kDeviceCount + kMaxClients];
    int count = 0;
    fds[count++] = (struct pollfd){.fd = listener, .events = POLLIN};
    for (int d = 0; d < kDeviceCount; ++d)
      fds[count++] = (struct pollfd){.fd = deviceFd[d], .events = POLLIN};
    for (int i = 0; i < kMaxClients; ++i)
      fds[count++] = (struct pollfd){.fd = clients[i].fd, .events = POLLIN};
    if (poll(fds, (nfds_t)count, -1) < 0) {
      if (errno == EINTR) continue;
      fail("poll: %s", strerror(errno));
    }
    /* The driver only writes in answer to a sync: anything else means the
     * server went away. */
    for (int d = 0; d < kDeviceCount; ++d) {
      if (!fds[1 + d].revents) continue;
      if (lateSyncs[d] > 0 && (fds[1 + d].revents & POLLIN) && readSyncFinished(d) == 0) {
        --lateSyncs[d];
        continue;
      }
      unlink(controlPath);
      return 0;
    }
    if (fds[0].revents & POLLIN) {
      int fd = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
      int slot = -1;
      for (int i = 0; i < kMaxClients && fd >= 0; ++i)
        if (clients[i].fd < 0) {
          slot = i;
          break;
        }
      if (slot < 0) {
        if (fd >= 0) close(fd);
      } else {
        clients[slot].fd = fd;
        clients[slot].used = 0;
      }
    }
    for (int i = 0; i < kMaxClients; ++i) {
      struct Client* c = &clients[i];
      if (c->fd < 0 || !fds[1 + kDeviceCount + i].revents) continue;
      ssize_t n = read(c->fd, c->buffer + c->used, sizeof c->buffer - 1 - c->used);
      if (n <= 0) {
        close(c->fd);
        c->fd = -1;
        continue;
      }
      c->used += (size_t)n;
      char* newline;
      while (c->fd >= 0 && (newline = memchr(c->buffer, '\n', c->used)) != NULL) {
        *newline = '\0';
        char reply[64];
        if (runCommand(c->buffer, reply, sizeof reply) < 0) {
          unlink(controlPath);
          return 0;
        }
        size_t rest = c->used - (size_t)(newline + 1 - c->buffer);
        memmove(c->buffer, newline + 1, rest);
        c->used = rest;
        if (writeAll(c->fd, reply, strlen(reply)) < 0) {
          close(c->fd);
          c->fd = -1;
        }
      }
      if (c->fd >= 0 && c->used == sizeof c->buffer - 1) { /* overlong line */
        close(c->fd);
        c->fd = -1;
      }
    }
  }
  /* Leave nothing pressed behind. */
  char reply[64], all[] = "release-all";
  runCommand(all, reply, sizeof reply);
  unlink(controlPath);
  return 0;
}
