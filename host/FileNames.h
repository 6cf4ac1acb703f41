// Names of files that cross between the viewer and this machine.
#pragma once

#include <string>
#include <string_view>

namespace vorn::host::FileNames {

// The name a viewer gave an upload, as a plain file name: the last path
// component only, no control characters, not "." or "..", at most 255 bytes
// of valid UTF-8. Empty when nothing usable is left.
std::string uploadName(std::string_view requested);

// Creates `dir`/`name`, or "stem (2).ext", "stem (3).ext", … — the first that
// does not exist yet — for writing (mode 0666 less the umask). Existing files (and symbolic
// links) are never opened or replaced. The descriptor, and the path in `path`;
// -1 with errno on failure.
int createFree(const std::string& dir, const std::string& name, std::string& path);

// A Content-Disposition value that makes a browser save the file under `name`
// (RFC 6266: an ASCII fallback and the UTF-8 name, percent-encoded).
std::string attachment(const std::string& name);

}  // namespace vorn::host::FileNames
