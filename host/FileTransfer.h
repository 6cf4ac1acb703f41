// Files between the viewer and this machine, over the viewer's own HTTP(S)
// server and only for a page that holds its session cookie.
//
//   GET /files/download?path=P — a file the remote user copied (P must be in
//     the clipboard's current list of copied files, exactly), streamed from
//     disk with its name and type; folders are refused (409) with a reason.
//   PUT /files/upload?name=N — the body becomes a new file in the Downloads
//     folder, under N reduced to a plain name, never replacing a file (a free
//     "N (2)" is taken instead); written as it arrives, at most `maxUpload`
//     bytes (413 beyond). Answers {"name", "path"} (201).
// Reasons go back as text/plain, the only body of a refusal.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vorn::host {

class ViewerServer;

struct FileTransferOptions {
  std::string downloadsDir;
  uint64_t maxUpload = 2ull << 30;
  // Whether this path is on the clipboard as a copied file right now.
  std::function<bool(const std::string&)> copied;
  // A finished upload, by its full path.
  std::function<void(const std::string&)> uploaded;
};

class FileTransfer {
 public:
  // Adds the two routes to `server`; both objects live as long as each other.
  FileTransfer(ViewerServer& server, FileTransferOptions options);

  // The folder uploads go to: the user's download folder, else ~/Downloads.
  static std::string defaultDownloadsDir();

 private:
  FileTransferOptions options_;
};

}  // namespace vorn::host
