// The certificate and key desktop-host serves HTTPS with: the user's own PEM files, or a
// self-signed pair made once and kept (mode 600) in the host's state directory.
#pragma once

#include <optional>
#include <string>

namespace vorn::host {

struct TlsIdentity {
  std::string certFile, keyFile;
  std::string fingerprint;  // SHA-256 of the certificate, "AB:CD:…" as browsers show it.

  // The user's files; the key must not be readable by others.
  static std::optional<TlsIdentity> load(const std::string& certFile, const std::string& keyFile,
                                         std::string& error);
  // stateDir/desktop-host.crt and .key, made on first use.
  static std::optional<TlsIdentity> selfSigned(const std::string& stateDir, std::string& error);
};

}  // namespace vorn::host
