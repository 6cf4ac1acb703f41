/*
 * Reads and writes newline-delimited JSON messages. LineReader splits a descriptor's bytes into
 * lines, parseObject repairs invalid UTF-8 and accepts only non-empty objects, encodeLine produces
 * one compact line and writeAll sends it. The string, boolean and number helpers give nothing for
 * a missing key or a value of the wrong type.
 */
#include "vorn/json_line.h"

#include <unistd.h>
#include <cerrno>
#include <cmath>

namespace vorn::JsonLine {

std::string repairUtf8(std::string_view in) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  const size_t n = in.size();
  auto byte = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
  // Each invalid sequence becomes one U+FFFD, its lead and trailing continuation bytes skipped
  // together. Example: C3 28 gives U+FFFD then "(", as 28 is no continuation byte; C0 80 decodes
  // to 0, below the 2-byte minimum 0x80, and gives a single U+FFFD.
  while (i < n) {
    unsigned char c = byte(i);
    size_t len = 0;
    uint32_t min = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, min = 0x10000;
    }
    bool ok = len != 0 && i + len <= n;
    // Keeps the lead byte's payload bits: mask 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4.
    uint32_t cp = len ? (c & (0xFF >> (len + 1))) : 0;
    for (size_t k = 1; ok && k < len; ++k) {
      unsigned char cc = byte(i + k);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and UTF-16 surrogates such as ED A0 80.
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out.append(kReplacement);
      ++i;
      // Skip continuation bytes of the broken sequence.
      while (i < n && (byte(i) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

std::optional<Json> parseObject(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  Json value = Json::parse(repairUtf8(line), nullptr, /*allow_exceptions=*/false);
  // An empty object {} counts as no message.
  if (value.is_discarded() || !value.is_object() || value.empty()) return std::nullopt;
  return value;
}

std::optional<std::string> encodeLine(const Json& message) {
  try {
    // The strict handler makes dump throw on a string with invalid UTF-8, turned into nullopt
    // below; compact output escapes newlines inside strings, so the text stays one line.
    std::string text = message.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::strict);
    text.push_back('\n');
    return text;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

std::optional<std::string> LineReader::next() {
  for (;;) {
    size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    if (eof_) {
      if (buffer_.empty()) return std::nullopt;
      std::string line;
      line.swap(buffer_);
      return line;
    }
    char chunk[4096];
    // A read error other than EINTR counts as end of input; a last line without '\n' is still
    // returned once before nullopt.
    ssize_t got = ::read(fd_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      eof_ = true;
      continue;
    }
    buffer_.append(chunk, static_cast<size_t>(got));
  }
}

std::optional<std::string> string(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<bool> boolean(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<double> number(const Json* value) {
  if (!value || !value->is_number()) return std::nullopt;
  double result = value->get<double>();
  // NaN and infinities give nothing.
  if (!std::isfinite(result)) return std::nullopt;
  return result;
}

std::optional<double> number(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return number(&*it);
}

}  // namespace vorn::JsonLine
