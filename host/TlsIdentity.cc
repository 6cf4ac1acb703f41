/*
 * Supplies the host's TLS certificate and key: either a given pair is checked and fingerprinted,
 * or a self-signed pair is created in a state directory. GnuTLS makes an ECDSA P-256 key and
 * certificate and computes the SHA-256 fingerprint. Files are written through a temporary name and
 * renamed into place. selfSigned creates the directory and any missing files, then ends in load,
 * so both paths return the same checked TlsIdentity.
 */
#include "TlsIdentity.h"

#include "HostOptions.h"

#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace vorn::host {

namespace {

// A missing or unreadable file yields an empty string, which load reports as unreadable.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The SHA-256 fingerprint of the first certificate in a PEM text.
std::optional<std::string> fingerprintOf(const std::string& pem, std::string& error) {
  gnutls_x509_crt_t crt;
  if (gnutls_x509_crt_init(&crt) < 0) return std::nullopt;
  gnutls_datum_t data{reinterpret_cast<unsigned char*>(const_cast<char*>(pem.data())),
                      static_cast<unsigned>(pem.size())};
  unsigned char digest[32];
  size_t size = sizeof digest;
  bool ok = gnutls_x509_crt_import(crt, &data, GNUTLS_X509_FMT_PEM) >= 0 &&
            gnutls_x509_crt_get_fingerprint(crt, GNUTLS_DIG_SHA256, digest, &size) >= 0;
  gnutls_x509_crt_deinit(crt);
  if (!ok || size != sizeof digest) {
    error = "not a PEM certificate";
    return std::nullopt;
  }
  std::string text;
  char hex[4];
  // Bytes become uppercase hex joined by colons, 95 characters for 32 bytes. hex[4] fits ":AB" and
  // its terminator.
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(hex, sizeof hex, i ? ":%02X" : "%02X", digest[i]);
    text += hex;
  }
  return text;
}

// Writes a new file readable by this user only; false if it cannot.
bool writePrivate(const std::string& path, const gnutls_datum_t& data) {
  // For a key at /s/desktop-host.key the data goes to /s/desktop-host.key.new first. A leftover
  // from an earlier run is removed so O_EXCL can create it afresh.
  std::string temporary = path + ".new";
  unlink(temporary.c_str());
  // O_NOFOLLOW refuses a symbolic link at the temporary name, and mode 0600 limits it to the owner
  // from creation on.
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < data.size) {
    ssize_t n = write(fd, data.data + done, data.size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // fsync runs before the rename, so the final name never points at unwritten data. Any short
  // write, sync, close or rename failure removes the temporary file.
  bool ok = done == data.size && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temporary.c_str());
  return ok;
}

// A new ECDSA P-256 key and a certificate for it, signed by itself, valid for two years.
bool makeSelfSigned(const std::string& certFile, const std::string& keyFile, std::string& error) {
  gnutls_x509_privkey_t key = nullptr;
  gnutls_x509_crt_t crt = nullptr;
  gnutls_datum_t certPem{}, keyPem{};
  bool ok = false;
  do {
    if (gnutls_x509_privkey_init(&key) < 0 || gnutls_x509_crt_init(&crt) < 0) break;
    if (gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA,
                                     GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0) < 0) {
      break;
    }
    unsigned char serial[16];
    if (getrandom(serial, sizeof serial, 0) != sizeof serial) break;
    // Clearing the top bit keeps the DER-encoded serial a positive integer.
    serial[0] &= 0x7f;
    char hostname[256] = "localhost";
    // One byte less than the buffer keeps the zero from the initializer, so the name stays
    // terminated. A failed call leaves "localhost".
    gethostname(hostname, sizeof hostname - 1);
    std::string name = std::string("desktop-host on ") + hostname;
    time_t now = time(nullptr);
    // The certificate is valid from one hour back until 63072000 seconds (2 × 365 days) ahead.
    // Basic constraints of 0 mark it as no CA. It names the host name and "localhost" as DNS
    // names.
    if (gnutls_x509_crt_set_version(crt, 3) < 0 ||
        gnutls_x509_crt_set_serial(crt, serial, sizeof serial) < 0 ||
        gnutls_x509_crt_set_activation_time(crt, now - 3600) < 0 ||
        gnutls_x509_crt_set_expiration_time(crt, now + 2 * 365 * 24 * 3600) < 0 ||
        gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, name.data(),
                                      static_cast<unsigned>(name.size())) < 0 ||
        gnutls_x509_crt_set_key(crt, key) < 0 ||
        gnutls_x509_crt_set_basic_constraints(crt, 0, -1) < 0 ||
        gnutls_x509_crt_set_key_usage(crt, GNUTLS_KEY_DIGITAL_SIGNATURE) < 0 ||
        gnutls_x509_crt_set_key_purpose_oid(crt, GNUTLS_KP_TLS_WWW_SERVER, 0) < 0 ||
        gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, hostname,
                                             static_cast<unsigned>(strlen(hostname)),
                                             GNUTLS_FSAN_APPEND) < 0 ||
        gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, "localhost", 9,
                                             GNUTLS_FSAN_APPEND) < 0 ||
        gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0) < 0) {
      break;
    }
    if (gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_PEM, &certPem) < 0 ||
        gnutls_x509_privkey_export2_pkcs8(key, GNUTLS_X509_FMT_PEM, nullptr, GNUTLS_PKCS_PLAIN,
                                          &keyPem) < 0) {
      break;
    }
    // The key first: a certificate without its key is never left behind as if complete.
    ok = writePrivate(keyFile, keyPem) && writePrivate(certFile, certPem);
  } while (false);
  // Cleanup runs on every path out of the do-while. The key's PEM text is zeroed before it is
  // freed.
  if (certPem.data) gnutls_free(certPem.data);
  if (keyPem.data) {
    gnutls_memset(keyPem.data, 0, keyPem.size);
    gnutls_free(keyPem.data);
  }
  if (crt) gnutls_x509_crt_deinit(crt);
  if (key) gnutls_x509_privkey_deinit(key);
  if (!ok) error = "cannot make a self-signed certificate in " + certFile;
  return ok;
}

}  // namespace

std::optional<TlsIdentity> TlsIdentity::load(const std::string& certFile,
                                             const std::string& keyFile, std::string& error) {
  struct stat st {};
  if (stat(keyFile.c_str(), &st) != 0) {
    error = "cannot read the key " + keyFile;
    return std::nullopt;
  }
  // Only the bits for other users are checked. Mode 0640 passes, 0644 fails since 0644 & 007 is 4.
  if ((st.st_mode & 007) != 0) {
    error = "the key " + keyFile + " is open to every user; chmod o-rwx it";
    return std::nullopt;
  }
  std::string pem = readAll(certFile);
  if (pem.empty()) {
    error = "cannot read the certificate " + certFile;
    return std::nullopt;
  }
  auto fingerprint = fingerprintOf(pem, error);
  if (!fingerprint) {
    error = certFile + ": " + error;
    return std::nullopt;
  }
  return TlsIdentity{certFile, keyFile, *fingerprint};
}

std::optional<TlsIdentity> TlsIdentity::selfSigned(const std::string& stateDir,
                                                   std::string& error) {
  if (stateDir.empty()) {
    error = "no state directory for a self-signed certificate; give --cert and --key";
    return std::nullopt;
  }
  // Made with mode 700 when missing; an existing directory is left as it is.
  std::string partial;
  // Every prefix ending before a '/' or at the end is made in turn. "/a/b" makes "/a", then
  // "/a/b". Starting at 1 skips the root's leading slash.
  for (size_t at = 1; at <= stateDir.size(); ++at) {
    if (at == stateDir.size() || stateDir[at] == '/') {
      partial = stateDir.substr(0, at);
      if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make the state directory " + partial;
        return std::nullopt;
      }
    }
  }
  std::string certFile = stateDir + "/desktop-host.crt", keyFile = stateDir + "/desktop-host.key";
  bool haveKey = access(keyFile.c_str(), F_OK) == 0, haveCert = access(certFile.c_str(), F_OK) == 0;
  // If either file is missing, both are made new, so a key and certificate from different runs are
  // not paired.
  if (!haveKey || !haveCert) {
    if (!makeSelfSigned(certFile, keyFile, error)) return std::nullopt;
  }
  // Our own key must be ours alone, as made.
  std::string unused;
  // The key's ownership and permissions are checked through readPrivateFile, whether it was just
  // made or already present.
  if (!readPrivateFile(keyFile, unused)) {
    error = keyFile + " must belong to this user and be readable by nobody else";
    return std::nullopt;
  }
  return load(certFile, keyFile, error);
}

}  // namespace vorn::host
