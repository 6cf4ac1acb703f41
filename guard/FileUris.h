// File paths out of a copied-files list: text/uri-list (RFC 2483) or
// x-special/gnome-copied-files (an action line, then one URI a line).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::guard::FileUris {

enum class Format { UriList, GnomeCopiedFiles };

// The local path of a file URI ("file:///p", "file://localhost/p", "file:/p"),
// percent-escapes decoded; nothing for other schemes, other hosts, broken
// escapes or a path holding a NUL byte.
std::optional<std::string> pathOf(std::string_view uri);

// The paths of the list's file URIs in order, at most `limit`; other entries
// are skipped. A last line without a line end is taken only when `complete`.
std::vector<std::string> paths(std::string_view body, Format format, size_t limit,
                               bool complete = true);

}  // namespace vorn::guard::FileUris
