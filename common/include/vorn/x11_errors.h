// X errors on a process's own connections: recorded, never fatal.
//
// Xlib's default handlers end the process on a protocol error (a window that
// went away between two requests) and on a lost server. For a connection
// handed to trapErrors() instead, a protocol error is only noted, to be read
// with noErrorsSince(), and a lost server reaches the connection's exit
// handler (XSetIOErrorExitHandler), which decides what happens. Connections
// that were not handed over keep whichever handlers were installed before.
// One registry per process; safe from any thread.
#pragma once

typedef struct _XDisplay Display;

namespace vorn::x11 {

void trapErrors(Display* display);
// After XCloseDisplay.
void releaseErrors(Display* display);

// Waits until the server handled every request sent so far; true when none
// of the requests since the last call (or since trapErrors) failed.
bool noErrorsSince(Display* display);

}  // namespace vorn::x11
