// SIGTERM, SIGINT and SIGHUP as a request to stop that a waiting command can
// see at once: the handler only sets a flag and wakes a descriptor, so queued
// commands are dropped and a command waiting for the X server gives up,
// instead of the stop waiting behind them.
#pragma once

namespace vorn::display::StopSignal {

// Installs the handlers; returns a descriptor that becomes readable once a
// stop signal arrived (-1 when none could be made).
int install();

// Whether a stop signal arrived. Safe from any thread.
bool requested();

}  // namespace vorn::display::StopSignal
