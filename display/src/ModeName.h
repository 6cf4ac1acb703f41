// The names of the modes this program makes: "<w>x<h>-vorn<pid>.<serial>".
// The process id in the name tells a later instance whose mode it is, so that
// modes and outputs left by a killed instance can be found and removed.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "FitSize.h"

namespace vorn::display::ModeName {

std::string make(Size size, pid_t owner, unsigned serial);

// The process that made a mode of that name; nothing for other names.
std::optional<pid_t> owner(std::string_view name);

}  // namespace vorn::display::ModeName
