// X protocol errors on the capture's own connections are expected (a window
// that vanished between listing and reading it, a grab outside a drawable) and
// must not end the process, which is what Xlib's default handler does. A
// display registered here has its errors ignored; errors of other connections
// go to the handler that was installed before. The same holds for a broken
// connection: a registered display's exit handler (XSetIOErrorExitHandler)
// is reached instead of Xlib ending the process.
#pragma once

#include <X11/Xlib.h>

namespace vorn::XErrors {

void tolerate(Display* display);
void forget(Display* display);

}  // namespace vorn::XErrors
