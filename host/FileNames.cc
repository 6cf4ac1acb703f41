/*
 * Turns names that cross between a viewer and this machine into usable forms. uploadName reduces a
 * requested upload name to a bare UTF-8 file name. createFree opens a new file under that name, or
 * under the first free numbered variant, without opening or replacing anything already there.
 * attachment builds the Content-Disposition value for a download.
 */
#include "FileNames.h"

#include <fcntl.h>
#include <glib.h>

#include <cerrno>

namespace vorn::host::FileNames {

std::string uploadName(std::string_view requested) {
  // Browsers send a bare name; anything before a separator is dropped.
  auto slash = requested.find_last_of("/\\");
  // Example: "C:\\docs\\a.txt" and "x/y/a.txt" both become "a.txt".
  if (slash != std::string_view::npos) requested.remove_prefix(slash + 1);
  std::string name;
  for (char c : requested) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) continue;
    name.push_back(c);
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  while (!name.empty() && name.front() == ' ') name.erase(0, 1);
  if (name == "." || name == ".." || !g_utf8_validate(name.data(), name.size(), nullptr)) {
    return "";
  }
  if (name.size() > 255) {
    // Cut at a character boundary.
    const char* end = g_utf8_find_prev_char(name.data(), name.data() + 256);
    // Example: 300 bytes of "a" keep 255; a multi-byte character that straddles byte 255 is
    // dropped whole.
    name.resize(end ? end - name.data() : 0);
  }
  return name;
}

int createFree(const std::string& dir, const std::string& name, std::string& path) {
  // "report.tar.gz" becomes "report (2).tar.gz"; a leading dot is not an extension.
  auto dot = name.find('.', 1);
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  for (int n = 1; n < 10000; ++n) {
    path = dir + "/" + (n == 1 ? name : stem + " (" + std::to_string(n) + ")" + ext);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

std::string attachment(const std::string& name) {
  std::string ascii;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    // Each non-ASCII byte becomes its own "_", so "é.txt" gives the fallback "__.txt" and
    // filename* "%C3%A9.txt".
    ascii.push_back(u >= 0x20 && u < 0x7f && c != '"' && c != '\\' ? c : '_');
  }
  gchar* encoded = g_uri_escape_string(name.c_str(), nullptr, FALSE);
  std::string value = "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
  g_free(encoded);
  return value;
}

}  // namespace vorn::host::FileNames
