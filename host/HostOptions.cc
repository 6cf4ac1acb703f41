/*
 * Turns desktop-host's command line and the ICE-server variable into a HostOptions. It also
 * provides a reader for files holding secrets, the default state directory and a random session
 * token. parse starts from the given defaults, applies the environment value first and then each
 * argument in order, so a later flag overrides both the variable and earlier flags. The
 * certificate and key pairing is checked only after every argument has been read.
 */
#include "HostOptions.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace vorn::host {

namespace {

// ICE servers: a JSON array of {"urls": string or [string], "username"?, "credential"?},
// or one "stun:"/"turn:" URL. Texts never end up in an error message: they may hold credentials.
std::optional<Json> parseIceServers(const std::string& text) {
  // rfind with position 0 is a starts-with test; a bare URL becomes [{"urls": text}], the same
  // shape a JSON list gives.
  if (text.rfind("stun:", 0) == 0 || text.rfind("stuns:", 0) == 0 || text.rfind("turn:", 0) == 0 ||
      text.rfind("turns:", 0) == 0) {
    return Json::array({{{"urls", text}}});
  }
  // Parsing without exceptions: bad JSON comes back discarded instead of throwing. An empty array
  // passes, since only present elements are checked.
  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
  for (const auto& server : parsed) {
    if (!server.is_object() || !server.contains("urls")) return std::nullopt;
  }
  return parsed;
}

bool splitHostPort(const std::string& text, std::string& host, int& port) {
  // The last colon splits, so "[::1]:8443" gives host "::1" and port 8443, and an unbracketed
  // "::1:8080" gives "::1" and 8080.
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  std::string digits = text.substr(colon + 1);
  // At most five digits keeps stoi from overflowing; 65536 to 99999 are turned away by the range
  // test below, while 0 is accepted.
  if (host.empty() || digits.empty() || digits.size() > 5) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  port = std::stoi(digits);
  return port <= 65535;
}

}  // namespace

bool isLoopbackListen(const std::string& host) {
  return host == "127.0.0.1" || host == "::1" || host == "localhost";
}

bool HostOptions::tls() const { return !certFile.empty() || !isLoopbackListen(listenHost); }

std::optional<std::string> readPrivateFile(const std::string& path, std::string& error) {
  // O_NOFOLLOW refuses a symbolic link as the last path component. The checks below use fstat on
  // this descriptor, so they apply to the very file that is read.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    error = "cannot open " + path;
    return std::nullopt;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    error = path + " is not a regular file";
    return std::nullopt;
  }
  // Any group or other permission bit, even execute, is refused: 0600 and 0400 pass, 0640 does
  // not.
  if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    close(fd);
    error = path + " must belong to this user and be readable by nobody else (chmod 600)";
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  if (n < 0) {
    error = "cannot read " + path;
    return std::nullopt;
  }
  // Trailing newlines, carriage returns and spaces are dropped, so a file written by an editor
  // still parses as a URL.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

std::string defaultStateDir() {
  // A relative XDG_STATE_HOME or HOME is ignored. XDG_STATE_HOME wins even for root; without it
  // root uses /var/lib/vorn; an empty result means no directory could be chosen.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
    return std::string(state) + "/vorn";
  }
  if (geteuid() == 0) return "/var/lib/vorn";
  if (const char* home = std::getenv("HOME"); home && *home == '/') {
    return std::string(home) + "/.local/state/vorn";
  }
  return "";
}

const char* HostOptions::usage() {
  return "usage: desktop-host [--listen HOST:PORT] [--web DIR] [--cert PEM --key PEM]\n"
         "                    [--state-dir DIR] [--ice-servers-file FILE]\n"
         "                    [--agent PATH] [--input PATH] [--guard PATH] [--display PATH]\n"
         "                    [--disclaim] [--downloads DIR] [--max-upload MB]\n"
         "Listening anywhere but 127.0.0.1 or ::1 serves HTTPS only, with the certificate\n"
         "given or a self-signed one kept in the state directory.\n"
         "ICE servers (a JSON list or one stun:/turn: URL) come from --ice-servers-file\n"
         "(mode 600) or the VORN_ICE_SERVERS environment variable; --ice-servers JSON|URL\n"
         "also works but shows credentials to every local user.\n"
         "SIGUSR1 prints a fresh link and makes the old token worthless.\n"
         "Files the viewer sends go to --downloads (default: this user's Downloads folder),\n"
         "at most --max-upload megabytes each (default 2048).\n";
}

std::optional<HostOptions> HostOptions::parse(const std::vector<std::string>& args,
                                              const char* iceServersVariable, HostOptions options,
                                              std::string& error) {
  if (iceServersVariable && *iceServersVariable) {
    auto servers = parseIceServers(iceServersVariable);
    if (!servers) {
      error = "VORN_ICE_SERVERS is not a list of ICE servers";
      return std::nullopt;
    }
    options.iceServers = *servers;
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next argument as this option's value and advances i past it, so the loop never
    // treats a value as an option.
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) {
        error = arg + " needs a value";
        return false;
      }
      into = args[++i];
      return true;
    };
    std::string text;
    if (arg == "--listen") {
      if (!value(text)) return std::nullopt;
      if (!splitHostPort(text, options.listenHost, options.listenPort)) {
        error = "--listen wants HOST:PORT";
        return std::nullopt;
      }
    } else if (arg == "--web") {
      if (!value(options.webRoot)) return std::nullopt;
    } else if (arg == "--ice-servers") {
      if (!value(text)) return std::nullopt;
      auto servers = parseIceServers(text);
      if (!servers) {
        error = "--ice-servers wants a JSON list of ICE servers or one stun:/turn: URL";
        return std::nullopt;
      }
      options.iceServers = *servers;
      // Of --ice-servers and --ice-servers-file, the last one given sets both the list and this
      // flag.
      options.iceServersOnCommandLine = true;
    } else if (arg == "--ice-servers-file") {
      if (!value(text)) return std::nullopt;
      auto contents = readPrivateFile(text, error);
      if (!contents) return std::nullopt;
      auto servers = parseIceServers(*contents);
      if (!servers) {
        error = "--ice-servers-file: " + text + " does not hold a list of ICE servers";
        return std::nullopt;
      }
      options.iceServers = *servers;
      options.iceServersOnCommandLine = false;
    } else if (arg == "--cert") {
      if (!value(options.certFile)) return std::nullopt;
    } else if (arg == "--key") {
      if (!value(options.keyFile)) return std::nullopt;
    } else if (arg == "--state-dir") {
      if (!value(options.stateDir)) return std::nullopt;
    } else if (arg == "--agent") {
      if (!value(options.agent)) return std::nullopt;
    } else if (arg == "--input") {
      if (!value(options.input)) return std::nullopt;
    } else if (arg == "--guard") {
      if (!value(options.guard)) return std::nullopt;
    } else if (arg == "--display") {
      if (!value(options.display)) return std::nullopt;
    } else if (arg == "--disclaim") {
      options.disclaim = true;
    } else if (arg == "--downloads") {
      if (!value(options.downloadsDir)) return std::nullopt;
    } else if (arg == "--max-upload") {
      if (!value(text)) return std::nullopt;
      char* end = nullptr;
      unsigned long long mb = std::strtoull(text.c_str(), &end, 10);
      // strtoull accepts leading blanks and signs, hence the digit test on the first character.
      // The cap of 1 << 20 MB keeps the shift below from overflowing. Example: "512" gives
      // 536870912 bytes.
      if (text.empty() || *end || mb == 0 || mb > (1ull << 20) || !std::isdigit(text[0])) {
        error = "--max-upload wants a number of megabytes";
        return std::nullopt;
      }
      options.maxUploadBytes = mb << 20;
    } else {
      error = "unknown option " + arg;
      return std::nullopt;
    }
  }
  if (options.certFile.empty() != options.keyFile.empty()) {
    error = "--cert and --key go together";
    return std::nullopt;
  }
  // The default state directory is used only when --state-dir was not given, and it may still be
  // empty.
  if (options.stateDir.empty()) options.stateDir = defaultStateDir();
  return options;
}

std::string makeToken() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    // Short reads are topped up and failed calls simply retried until all 16 bytes are filled.
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  std::string token;
  char hex[3];
  for (unsigned char b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    token += hex;
  }
  return token;
}

}  // namespace vorn::host
