/*
 * Splits the offer and the answer into lines that keep their own terminators. From the offer it
 * collects, per media id, the numeric id of the transport-wide extmap. It then rebuilds the answer
 * one section at a time. After the a=mid line of each media section that keeps transport-cc
 * feedback, lacks the extension, and has a mid found in the offer, it inserts "a=extmap:<id>
 * <uri>". All other text passes through byte for byte.
 */
#include "TransportCcSdp.h"

#include <map>
#include <optional>
#include <vector>

namespace vorn::rtc::TransportCcSdp {

namespace {

struct Line {
  std::string text;  // Without the terminator.
  std::string end;   // "\r\n", "\n" or "" for the last line.
};

// For example, "v=0\r\no=x\n" gives {"v=0","\r\n"} and {"o=x","\n"}. Trailing text without a
// newline gets an empty end, and text ending in a newline yields no empty last line.
std::vector<Line> linesOf(const std::string& sdp) {
  std::vector<Line> lines;
  size_t at = 0;
  while (at < sdp.size()) {
    size_t nl = sdp.find('\n', at);
    if (nl == std::string::npos) {
      lines.push_back({sdp.substr(at), ""});
      break;
    }
    // The nl > at test keeps an empty line ("\n" alone) from looking at the previous line's last
    // byte.
    size_t stop = nl > at && sdp[nl - 1] == '\r' ? nl - 1 : nl;
    lines.push_back({sdp.substr(at, stop - at), sdp.substr(stop, nl + 1 - stop)});
    at = nl + 1;
  }
  return lines;
}

std::optional<std::string> attribute(const std::string& line, const std::string& name) {
  std::string prefix = "a=" + name + ":";
  // rfind at position 0 is a starts-with test. "a=mid:0" with "mid" gives "0", and "a=midx:0"
  // gives nothing.
  if (line.rfind(prefix, 0) != 0) return std::nullopt;
  return line.substr(prefix.size());
}

// The media id → extension id of the transport-wide extension in the offer.
std::map<std::string, std::string> offeredIds(const std::string& offer) {
  std::map<std::string, std::string> ids;
  std::string mid, id;
  // A pair is kept only when both halves were seen. The reset stops one section's values from
  // leaking into the next, and flush runs at each m= line and once at the end.
  auto flush = [&] {
    if (!mid.empty() && !id.empty()) ids[mid] = id;
    mid.clear();
    id.clear();
  };
  for (auto& line : linesOf(offer)) {
    if (line.text.rfind("m=", 0) == 0) flush();
    if (auto value = attribute(line.text, "mid")) mid = *value;
    if (auto value = attribute(line.text, "extmap")) {
      auto space = value->find(' ');
      if (space != std::string::npos && value->substr(space + 1).rfind(kUri, 0) == 0) {
        // The id runs up to the first space or slash, so "3/sendrecv <uri>" gives "3". A later
        // matching extmap in the same section overwrites it.
        std::string number = value->substr(0, value->find_first_of(" /"));
        bool digits =
            !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
        if (digits) id = number;
      }
    }
  }
  flush();
  return ids;
}

}  // namespace

std::string echoedInAnswer(const std::string& offer, const std::string& answer) {
  auto ids = offeredIds(offer);
  if (ids.empty()) return answer;
  auto lines = linesOf(answer);
  std::string out;
  // One media section at a time: add the line after its last attribute if it
  // keeps the feedback and lacks the extension.
  size_t start = 0;
  auto emitSection = [&](size_t begin, size_t end) {
    std::string mid, terminator = "\r\n";
    bool feedback = false, hasExtension = false;
    for (size_t i = begin; i < end; ++i) {
      auto& text = lines[i].text;
      if (auto value = attribute(text, "mid")) mid = *value;
      if (auto value = attribute(text, "rtcp-fb");
          value && value->find(" transport-cc") != std::string::npos)
        feedback = true;
      if (auto value = attribute(text, "extmap"); value && value->find(kUri) != std::string::npos)
        hasExtension = true;
      // The section's terminator is the last non-empty end in it, with "\r\n" when every line
      // lacked one.
      if (!lines[i].end.empty()) terminator = lines[i].end;
    }
    // The chunk before the first m= line is session level, so it is never edited.
    bool media = begin < end && lines[begin].text.rfind("m=", 0) == 0;
    auto id = ids.find(mid);
    bool add = media && feedback && !hasExtension && id != ids.end();
    std::string extension = "a=extmap:" + (add ? id->second : "") + " " + kUri;
    for (size_t i = begin; i < end; ++i) {
      out += lines[i].text;
      // Right after the media id, where webrtcbin itself would put it.
      if (add && attribute(lines[i].text, "mid")) {
        if (lines[i].end.empty()) {
          // For example, a final "a=mid:0" with no end becomes "a=mid:0\r\na=extmap:3 <uri>".
          out += terminator + extension;  // The text ended without a terminator; so does ours.
        } else {
          out += lines[i].end + extension + lines[i].end;
        }
        add = false;
      } else {
        out += lines[i].end;
      }
    }
  };
  // Running to lines.size() inclusive emits the last section. The i > start test stops a leading
  // m= line from closing an empty section. For example, lines [v=, m=, a=, m=] split into [0,1),
  // [1,3) and [3,4).
  for (size_t i = 0; i <= lines.size(); ++i) {
    if (i == lines.size() || (i > start && lines[i].text.rfind("m=", 0) == 0)) {
      emitSection(start, i);
      start = i;
    }
  }
  return out;
}

}  // namespace vorn::rtc::TransportCcSdp
