// Puts data on the CLIPBOARD for a test: an xclip process serving one target.
#pragma once

#include <string>

namespace vorn::guard::testing {

class ClipboardOwner {
 public:
  // Starts xclip with the data and waits until it owns the clipboard.
  ClipboardOwner(const std::string& target, const std::string& data);
  ~ClipboardOwner();  // Ends that xclip.
  ClipboardOwner(const ClipboardOwner&) = delete;
  ClipboardOwner& operator=(const ClipboardOwner&) = delete;
  bool owns() const { return owns_; }

 private:
  int pid_ = -1;
  bool owns_ = false;
};

// A file URI for the path, every byte outside the unreserved set escaped.
std::string fileUri(const std::string& path);

}  // namespace vorn::guard::testing
