/*
 * Turns copied-file lists into local paths. paths() splits the body into trimmed lines and skips
 * blanks, comments and the GNOME action line. It hands each remaining line to pathOf(), which
 * accepts only local file URIs and percent-decodes them. The helpers in the anonymous namespace
 * read hex digits, compare prefixes without case and trim lines.
 */
#include "FileUris.h"

#include <strings.h>

namespace vorn::guard::FileUris {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Stripping a trailing CR lets CRLF lists match like LF ones.
std::string_view trimLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

}  // namespace

std::optional<std::string> pathOf(std::string_view uri) {
  if (!startsWithNoCase(uri, "file:")) return std::nullopt;
  std::string_view rest = uri.substr(5);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view host = rest.substr(0, slash);
    const bool local = host.empty() || (host.size() == 9 && startsWithNoCase(host, "localhost"));
    if (!local) return std::nullopt;
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with('/')) return std::nullopt;
  std::string path;
  path.reserve(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path.push_back(rest[i]);
      continue;
    }
    // An escape needs two more characters: in "/a%2" the escape is at i == 2 with size 4, so i+2
    // == size and it fails; "/a%20b" decodes to "/a b".
    if (i + 2 >= rest.size()) return std::nullopt;
    const int high = hexValue(rest[i + 1]), low = hexValue(rest[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    path.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  // This check runs after decoding, so an encoded "%00" is refused too.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

std::vector<std::string> paths(std::string_view body, Format format, size_t limit, bool complete) {
  std::vector<std::string> result;
  bool first = true;
  while (!body.empty() && result.size() < limit) {
    const size_t end = body.find('\n');
    // When complete is false, a trailing partial line stays unparsed, so a body still arriving
    // yields no half URI.
    if (end == std::string_view::npos && !complete) break;
    std::string_view line = trimLine(body.substr(0, end));
    body.remove_prefix(end == std::string_view::npos ? body.size() : end + 1);
    // Only the very first line counts as the action line, even when it is blank.
    const bool action = first && format == Format::GnomeCopiedFiles;
    first = false;
    if (action || line.empty() || line.front() == '#') continue;
    if (auto path = pathOf(line)) result.push_back(std::move(*path));
  }
  return result;
}

}  // namespace vorn::guard::FileUris
