/*
 * Serves two viewer routes on the ViewerServer: downloads of copied files streamed from disk, and
 * uploads written straight into the downloads folder. Each request keeps its state in a Download
 * or Upload attached to the SoupServerMessage with g_object_set_data_full, so that state is freed
 * with the message, and an unfinished upload's file is removed with it. Downloads are pulled
 * through sendNext by the wrote-chunk signal, and uploads are pushed into the file by got-chunk.
 * The upload's first callback creates the file and hooks got-chunk; the second answers once the
 * body is in, finding the Upload by kUploadKey.
 */
#include "FileTransfer.h"

#include "FileNames.h"
#include "ViewerServer.h"
#include "vorn/json_line.h"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vorn::host {
namespace {

// Size of one read from disk; a 600 KiB download goes out as 256, 256 and 88 KiB.
constexpr size_t kChunk = 256 * 1024;
constexpr char kUploadKey[] = "vorn-upload";

void refuse(SoupServerMessage* msg, unsigned status, const std::string& reason) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_COPY,
                                   reason.data(), reason.size());
}

// Returns an empty string both for a missing query table and for a missing key, so callers test
// only for empty.
std::string queryValue(GHashTable* query, const char* key) {
  if (!query) return "";
  auto* value = static_cast<const char*>(g_hash_table_lookup(query, key));
  return value ? value : "";
}

// A file being sent: the next chunk goes out when the last one was written.
struct Download {
  int fd = -1;
  // Bytes still to send, starting at the size stat reported; reaching 0 completes the body.
  uint64_t left = 0;
  std::vector<char> buffer = std::vector<char>(kChunk);
  ~Download() {
    if (fd >= 0) close(fd);
  }
};

// Called once by the handler and then after each written chunk. It appends at most one buffer's
// worth, so the body is produced only as fast as the client takes it.
void sendNext(SoupServerMessage* msg, Download* d) {
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  if (d->left == 0) {
    soup_message_body_complete(body);
    return;
  }
  ssize_t n = read(d->fd, d->buffer.data(), std::min<uint64_t>(d->left, d->buffer.size()));
  if (n <= 0) {
    // The file shrank or cannot be read on: end here; the client sees a short body.
    d->left = 0;
    soup_message_body_complete(body);
    return;
  }
  d->left -= static_cast<uint64_t>(n);
  soup_message_body_append(body, SOUP_MEMORY_COPY, d->buffer.data(), static_cast<gsize>(n));
}

// A file being received, removed again unless it arrived whole.
struct Upload {
  int fd = -1;
  std::string path;
  uint64_t written = 0;
  // The limit is compared with the running total, so exactly max bytes pass and one more fails.
  uint64_t max = 0;
  // Empty while all is well; "too-large" or an strerror text once a chunk fails, after which later
  // chunks are dropped.
  std::string failure;
  // Set only after a successful close; until then the destructor unlinks the partial file.
  bool kept = false;
  ~Upload() {
    if (fd >= 0) close(fd);
    if (!kept && !path.empty()) unlink(path.c_str());
  }
};

std::string megabytes(uint64_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

}  // namespace

FileTransfer::FileTransfer(ViewerServer& server, FileTransferOptions options)
    : options_(std::move(options)) {
  server.addViewerHandler(
      "/files/download", nullptr, [this](SoupServerMessage* msg, const char*, GHashTable* query) {
        const char* method = soup_server_message_get_method(msg);
        if (g_strcmp0(method, "GET") != 0 && g_strcmp0(method, "HEAD") != 0) {
          soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
          return;
        }
        std::string path = queryValue(query, "path");
        // A missing copied callback refuses every path, as does any path not on the clipboard
        // list.
        if (path.empty() || !options_.copied || !options_.copied(path)) {
          refuse(msg, SOUP_STATUS_NOT_FOUND,
                 "This is not one of the files copied on the remote machine.");
          return;
        }
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
          refuse(msg, SOUP_STATUS_NOT_FOUND, "The copied file is no longer there.");
          return;
        }
        // stat follows symbolic links, so a link to a folder is refused here and a link to a file
        // is served.
        if (S_ISDIR(st.st_mode)) {
          refuse(msg, SOUP_STATUS_CONFLICT,
                 "This is a folder; folders cannot be downloaded. Copy the files in it instead.");
          return;
        }
        // Devices, sockets and pipes are never opened and get the same 403 as an unreadable file.
        int fd = S_ISREG(st.st_mode) ? open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        if (fd < 0) {
          refuse(msg, SOUP_STATUS_FORBIDDEN, "The copied file cannot be read.");
          return;
        }
        gchar* base = g_path_get_basename(path.c_str());
        gchar* type = g_content_type_guess(base, nullptr, 0, nullptr);
        gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
        soup_message_headers_replace(headers, "Content-Type",
                                     mime ? mime : "application/octet-stream");
        soup_message_headers_replace(headers, "Content-Disposition",
                                     FileNames::attachment(base).c_str());
        soup_message_headers_replace(headers, "Cache-Control", "no-store");
        soup_message_headers_set_content_length(headers, st.st_size);
        g_free(mime);
        g_free(type);
        g_free(base);
        soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
        // HEAD gets the same headers, including the full Content-Length, but no body and no
        // Download.
        if (g_strcmp0(method, "HEAD") == 0) {
          close(fd);
          return;
        }
        // Streamed: only one chunk is ever held; each is dropped once written.
        soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
        auto* d = new Download{fd, static_cast<uint64_t>(st.st_size)};
        // The message owns the Download; its destructor closes the descriptor however the response
        // ends.
        g_object_set_data_full(G_OBJECT(msg), "vorn-download", d,
                               [](gpointer p) { delete static_cast<Download*>(p); });
        g_signal_connect(msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage* m, gpointer p) {
                           sendNext(m, static_cast<Download*>(p));
                         }),
                         d);
        sendNext(msg, d);
      });

  server.addViewerHandler(
      "/files/upload",
      [this](SoupServerMessage* msg, const char*, GHashTable* query) {
        const char* method = soup_server_message_get_method(msg);
        if (g_strcmp0(method, "PUT") != 0 && g_strcmp0(method, "POST") != 0) {
          soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
          return;
        }
        std::string name = FileNames::uploadName(queryValue(query, "name"));
        if (name.empty()) {
          refuse(msg, SOUP_STATUS_BAD_REQUEST, "The file needs a plain name.");
          return;
        }
        SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
        // Only a declared Content-Length is checked up front; chunked bodies are held to the limit
        // by got-chunk.
        if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
            static_cast<uint64_t>(soup_message_headers_get_content_length(headers)) >
                options_.maxUpload) {
          refuse(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE,
                 "The file is larger than the " + megabytes(options_.maxUpload) +
                     " an upload may have.");
          return;
        }
        if (g_mkdir_with_parents(options_.downloadsDir.c_str(), 0755) != 0) {
          refuse(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR,
                 "The Downloads folder cannot be made: " + std::string(strerror(errno)));
          return;
        }
        auto* u = new Upload;
        u->max = options_.maxUpload;
        u->fd = FileNames::createFree(options_.downloadsDir, name, u->path);
        if (u->fd < 0) {
          std::string reason = strerror(errno);
          // createFree leaves the last tried path in u->path even on failure. Clearing it keeps
          // ~Upload from unlinking a file that was never this upload's.
          u->path.clear();
          delete u;
          refuse(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR, "The file cannot be created: " + reason);
          return;
        }
        g_object_set_data_full(G_OBJECT(msg), kUploadKey, u,
                               [](gpointer p) { delete static_cast<Upload*>(p); });
        // Written as it arrives; the request body is never held whole.
        soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
        g_signal_connect(msg, "got-chunk",
                         G_CALLBACK(+[](SoupServerMessage*, GBytes* chunk, gpointer p) {
                           auto* u = static_cast<Upload*>(p);
                           if (!u->failure.empty()) return;
                           gsize size = 0;
                           auto* data = static_cast<const char*>(g_bytes_get_data(chunk, &size));
                           u->written += size;
                           // written counts received bytes rather than written ones, so the
                           // oversize chunk is never written and the file stops at or below max.
                           if (u->written > u->max) {
                             u->failure = "too-large";
                             return;
                           }
                           while (size > 0) {
                             ssize_t n = write(u->fd, data, size);
                             if (n < 0 && errno == EINTR) continue;
                             if (n <= 0) {
                               u->failure = strerror(errno);
                               return;
                             }
                             data += n;
                             size -= static_cast<gsize>(n);
                           }
                         }),
                         u);
      },
      [this](SoupServerMessage* msg, const char*, GHashTable*) {
        auto* u = static_cast<Upload*>(g_object_get_data(G_OBJECT(msg), kUploadKey));
        // No Upload means the first callback already refused the request and set its answer.
        if (!u) return;
        if (u->failure == "too-large") {
          // The partial file is removed when the message frees the Upload, since kept stays false.
          refuse(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE,
                 "The file is larger than the " + megabytes(u->max) + " an upload may have.");
          return;
        }
        if (!u->failure.empty() || close(u->fd) != 0) {
          u->fd = -1;
          refuse(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR,
                 "The file could not be written: " + (u->failure.empty() ? "close" : u->failure));
          return;
        }
        u->fd = -1;
        // Marking it kept before the message is freed stops the destructor from deleting the
        // finished file.
        u->kept = true;
        gchar* base = g_path_get_basename(u->path.c_str());
        Json answer = {{"name", base}, {"path", u->path}};
        g_free(base);
        auto line = JsonLine::encodeLine(answer);
        // If the JSON cannot be encoded, the client still gets a 201 with an empty object.
        std::string text = line ? *line : "{}";
        soup_server_message_set_status(msg, SOUP_STATUS_CREATED, nullptr);
        soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, text.data(),
                                         text.size());
        // The callback runs after the answer is set, and only for complete uploads.
        if (options_.uploaded) options_.uploaded(u->path);
      });
}

// Prefers the XDG download directory and falls back to ~/Downloads when it is unset or empty.
std::string FileTransfer::defaultDownloadsDir() {
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (special && *special) return special;
  return std::string(g_get_home_dir()) + "/Downloads";
}

}  // namespace vorn::host
