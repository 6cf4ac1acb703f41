/*
 * Edits SDP as text: split into lines using the ending it finds, locate media sections by their
 * "m=" lines, rewrite or insert lines, then join. Most video helpers act on the first video
 * section only, while withVideoCodecsNamed filters every video section. The reading helpers return
 * payload types, names, parameters or credentials without changing the text. Each editing function
 * returns its input unchanged when it finds nothing to change or cannot parse the line it needs.
 */
#include "SdpEdit.h"

#include <algorithm>
#include <cctype>
#include <random>
#include <set>
#include <sstream>

namespace vorn::rtc::SdpEdit {
namespace {

// A trailing line ending yields a final empty line, which join turns back into that ending:
// "v=0\r\nm=x\r\n" gives ["v=0", "m=x", ""].
struct Lines {
  std::string eol;
  std::vector<std::string> lines;
};

Lines split(const std::string& sdp) {
  Lines out;
  // One CRLF anywhere makes CRLF the separator for the whole text.
  out.eol = sdp.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  size_t start = 0;
  while (true) {
    size_t end = sdp.find(out.eol, start);
    if (end == std::string::npos) {
      out.lines.push_back(sdp.substr(start));
      break;
    }
    out.lines.push_back(sdp.substr(start, end - start));
    start = end + out.eol.size();
  }
  return out;
}

std::string join(const Lines& lines) {
  std::string out;
  for (size_t i = 0; i < lines.lines.size(); ++i) {
    if (i) out += lines.eol;
    out += lines.lines[i];
  }
  return out;
}

// A text shorter than the prefix never matches.
bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string word;
  while (in >> word) out.push_back(word);
  return out;
}

// [begin, end) line ranges of media sections.
struct Section {
  size_t begin, end;
  std::string media;
};

// Each section runs up to the next "m=" line or the end of the text; lines before the first one
// are session lines and belong to no section. `media` is the first word, such as "video".
std::vector<Section> sections(const Lines& lines) {
  std::vector<Section> out;
  for (size_t i = 0; i < lines.lines.size(); ++i) {
    if (startsWith(lines.lines[i], "m=")) {
      if (!out.empty()) out.back().end = i;
      auto w = words(lines.lines[i].substr(2));
      out.push_back({i, lines.lines.size(), w.empty() ? "" : w[0]});
    }
  }
  return out;
}

// "a=rtpmap:96 H264/90000" → (96, "H264").
std::optional<std::pair<int, std::string>> rtpmap(const std::string& line) {
  // A type that is not a number gives no result; the name stops at the first '/'.
  if (!startsWith(line, "a=rtpmap:")) return std::nullopt;
  auto w = words(line.substr(9));
  if (w.size() < 2) return std::nullopt;
  try {
    return std::make_pair(std::stoi(w[0]), w[1].substr(0, w[1].find('/')));
  } catch (...) {
    return std::nullopt;
  }
}

// "a=fmtp:97 apt=96" gives (97, "apt=96"); a line without a space gives nothing.
std::optional<std::pair<int, std::string>> fmtp(const std::string& line) {
  if (!startsWith(line, "a=fmtp:")) return std::nullopt;
  size_t space = line.find(' ');
  if (space == std::string::npos) return std::nullopt;
  try {
    return std::make_pair(std::stoi(line.substr(7, space - 7)), line.substr(space + 1));
  } catch (...) {
    return std::nullopt;
  }
}

// Formats from every section, not only video, so new types never clash with audio or data; words
// that are not numbers are skipped.
std::set<int> usedPayloadTypes(const Lines& lines) {
  std::set<int> used;
  for (auto& line : lines.lines) {
    if (!startsWith(line, "m=")) continue;
    auto w = words(line);
    for (size_t i = 3; i < w.size(); ++i) {
      try {
        used.insert(std::stoi(w[i]));
      } catch (...) {
      }
    }
  }
  return used;
}

}  // namespace

// Leading spaces are trimmed, a key without '=' maps to an empty value, and a repeated key keeps
// its last value: "a=1; b" gives {a: "1", b: ""}.
std::map<std::string, std::string> parseParameters(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ';')) {
    auto first = item.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    item = item.substr(first);
    auto eq = item.find('=');
    if (eq == std::string::npos) {
      out[item] = "";
    } else {
      out[item.substr(0, eq)] = item.substr(eq + 1);
    }
  }
  return out;
}

// Keys come out in the map's sorted order and every key gets '=': {b: "", a: "1"} gives "a=1;b=".
std::string formatParameters(const std::map<std::string, std::string>& parameters) {
  std::string out;
  for (auto& [key, value] : parameters) {
    if (!out.empty()) out += ";";
    out += key + "=" + value;
  }
  return out;
}

// Puts `primary`'s parameters on `primaryPt` and adds each extra codec with new types that copy
// the primary's feedback lines and, if the primary has RTX, an RTX type of its own. All of this
// happens in the first video section.
std::string withVideoCodecs(const std::string& sdp, int primaryPt, const VideoCodecInfo& primary,
                            const std::vector<VideoCodecInfo>& extras) {
  Lines lines = split(sdp);
  auto secs = sections(lines);
  auto video = std::find_if(secs.begin(), secs.end(), [](auto& s) { return s.media == "video"; });
  if (video == secs.end()) return sdp;
  std::set<int> used = usedPayloadTypes(lines);
  // Takes the lowest type in 96..127 not used anywhere and marks it used; -1 once all 32 are
  // taken.
  auto nextFree = [&used]() {
    for (int pt = 96; pt <= 127; ++pt) {
      if (!used.count(pt)) {
        used.insert(pt);
        return pt;
      }
    }
    return -1;
  };

  std::vector<std::string> feedback;  // The primary's rtcp-fb values.
  std::optional<int> primaryRtx;
  bool primaryHasFmtp = false;
  std::string primaryFmtp = "a=fmtp:" + std::to_string(primaryPt) + " ";
  for (size_t i = video->begin; i < video->end; ++i) {
    auto& line = lines.lines[i];
    // "a=rtcp-fb:96 nack pli" with primary 96 keeps "nack pli" for the extras.
    std::string fb = "a=rtcp-fb:" + std::to_string(primaryPt) + " ";
    if (startsWith(line, fb)) feedback.push_back(line.substr(fb.size()));
    if (auto f = fmtp(line)) {
      // An existing primary fmtp is replaced whole when parameters are given, and left as it is
      // when none are.
      if (f->first == primaryPt && !primary.parameters.empty()) {
        line = primaryFmtp + formatParameters(primary.parameters);
        primaryHasFmtp = true;
      } else if (f->first == primaryPt) {
        primaryHasFmtp = true;
      }
      // An RTX format is one whose apt names the primary; if several do, the last one wins.
      if (parseParameters(f->second)["apt"] == std::to_string(primaryPt)) primaryRtx = f->first;
    }
  }

  std::vector<std::string> added;
  std::vector<int> codecPts, rtxPts;
  if (!primaryHasFmtp && !primary.parameters.empty())
    added.push_back(primaryFmtp + formatParameters(primary.parameters));
  for (auto& codec : extras) {
    int pt = nextFree();
    // Once no type is free, the remaining extras are left out; those already added stay.
    if (pt < 0) break;
    codecPts.push_back(pt);
    std::string p = std::to_string(pt);
    added.push_back("a=rtpmap:" + p + " " + codec.name + "/90000");
    if (!codec.parameters.empty())
      added.push_back("a=fmtp:" + p + " " + formatParameters(codec.parameters));
    for (auto& fb : feedback) added.push_back("a=rtcp-fb:" + p + " " + fb);
    if (primaryRtx) {
      int rtx = nextFree();
      // Without a free type this codec goes without RTX, and the next extra's nextFree fails too,
      // which ends the loop.
      if (rtx < 0) continue;
      rtxPts.push_back(rtx);
      added.push_back("a=rtpmap:" + std::to_string(rtx) + " rtx/90000");
      added.push_back("a=fmtp:" + std::to_string(rtx) + " apt=" + p);
    }
  }

  // m=video PORT PROTO fmts: primary first, then the extras, then the rest.
  auto w = words(lines.lines[video->begin]);
  // A short m-line returns the original text, discarding the fmtp edits made above.
  if (w.size() < 3) return sdp;
  std::string mline = w[0] + " " + w[1] + " " + w[2];
  // Formats "96 97 98" with primary 96 and one extra given 100 and RTX 101 become "96 100 97 98
  // 101": the primary comes first even if it was not listed.
  std::vector<std::string> fmts(w.begin() + 3, w.end());
  std::vector<std::string> order;
  order.push_back(std::to_string(primaryPt));
  for (int pt : codecPts) order.push_back(std::to_string(pt));
  for (auto& f : fmts)
    if (f != std::to_string(primaryPt)) order.push_back(f);
  for (int pt : rtxPts) order.push_back(std::to_string(pt));
  for (auto& f : order) mline += " " + f;
  lines.lines[video->begin] = mline;

  size_t at = video->end;
  // In the last section, lines go before the trailing empty line so the text still ends with its
  // line ending.
  if (at == lines.lines.size() && !lines.lines.empty() && lines.lines.back().empty()) --at;
  lines.lines.insert(lines.lines.begin() + static_cast<long>(at), added.begin(), added.end());
  return join(lines);
}

// Names match without regard to case, parameters only when every key and value is equal.
const VideoPayloadTable::Entry* VideoPayloadTable::find(const VideoCodecInfo& codec) const {
  for (auto& e : entries)
    if (lower(e.codec.name) == lower(codec.name) && e.codec.parameters == codec.parameters)
      return &e;
  return nullptr;
}

// Each codec takes two free types in a row, its own and then its RTX, skipping `reserved`. The
// braced init evaluates them in that order. With reserved {96, 97}, codecs get 98/99 and 100/101.
// The first codec that cannot get both ends the table.
VideoPayloadTable videoPayloadTable(const std::vector<VideoCodecInfo>& codecs,
                                    const std::vector<int>& reserved) {
  std::set<int> used(reserved.begin(), reserved.end());
  int next = 96;
  auto take = [&]() {
    while (next <= 127 && used.count(next)) ++next;
    if (next > 127) return -1;
    used.insert(next);
    return next++;
  };
  VideoPayloadTable table;
  for (auto& codec : codecs) {
    VideoPayloadTable::Entry entry{codec, take(), take()};
    if (entry.payloadType < 0 || entry.rtxPayloadType < 0) break;
    table.entries.push_back(entry);
  }
  return table;
}

// Replaces the codec lines of the first video section with the table. The feedback lines, and
// whether RTX pairs are written at all, come from the first format the m-line lists.
std::string withVideoPayloadTable(const std::string& sdp, const VideoPayloadTable& table) {
  Lines lines = split(sdp);
  auto secs = sections(lines);
  auto video = std::find_if(secs.begin(), secs.end(), [](auto& s) { return s.media == "video"; });
  if (video == secs.end() || table.entries.empty()) return sdp;
  auto w = words(lines.lines[video->begin]);
  if (w.size() < 4) return sdp;
  std::set<int> listed;
  for (size_t k = 3; k < w.size(); ++k) {
    try {
      listed.insert(std::stoi(w[k]));
    } catch (...) {
    }
  }
  int written = -1;
  try {
    written = std::stoi(w[3]);
  } catch (...) {
    return sdp;
  }
  std::vector<std::string> feedback;
  bool rtx = false;
  std::vector<std::string> kept;
  size_t insertAt = std::string::npos;
  for (size_t i = video->begin + 1; i < video->end; ++i) {
    const std::string& line = lines.lines[i];
    std::optional<int> pt;
    // stoi reads the leading digits, so "96 H264/90000" gives 96.
    for (const char* prefix : {"a=rtpmap:", "a=fmtp:", "a=rtcp-fb:"}) {
      if (!startsWith(line, prefix)) continue;
      try {
        pt = std::stoi(line.substr(std::string(prefix).size()));
      } catch (...) {
      }
    }
    if (pt && listed.count(*pt)) {
      std::string fb = "a=rtcp-fb:" + std::to_string(written) + " ";
      if (startsWith(line, fb)) feedback.push_back(line.substr(fb.size()));
      if (auto f = fmtp(line); f && parseParameters(f->second)["apt"] == std::to_string(written))
        rtx = true;
      // New lines go where the first removed line was, keeping the order of the lines around them.
      if (insertAt == std::string::npos) insertAt = kept.size();
      continue;
    }
    kept.push_back(line);
  }
  // When no line was removed, the codec lines go at the section's end.
  if (insertAt == std::string::npos) insertAt = kept.size();
  std::vector<std::string> codecLines;
  std::string mline = w[0] + " " + w[1] + " " + w[2];
  for (auto& e : table.entries) mline += " " + std::to_string(e.payloadType);
  for (auto& e : table.entries) {
    std::string p = std::to_string(e.payloadType);
    codecLines.push_back("a=rtpmap:" + p + " " + e.codec.name + "/90000");
    if (!e.codec.parameters.empty())
      codecLines.push_back("a=fmtp:" + p + " " + formatParameters(e.codec.parameters));
    for (auto& fb : feedback) codecLines.push_back("a=rtcp-fb:" + p + " " + fb);
  }
  if (rtx) {
    for (auto& e : table.entries) {
      mline += " " + std::to_string(e.rtxPayloadType);
      codecLines.push_back("a=rtpmap:" + std::to_string(e.rtxPayloadType) + " rtx/90000");
      codecLines.push_back("a=fmtp:" + std::to_string(e.rtxPayloadType) +
                           " apt=" + std::to_string(e.payloadType));
    }
  }
  kept.insert(kept.begin() + static_cast<long>(insertAt), codecLines.begin(), codecLines.end());
  // Session lines and earlier sections, the new m-line, the edited section, then the sections
  // after it.
  std::vector<std::string> out(lines.lines.begin(),
                               lines.lines.begin() + static_cast<long>(video->begin));
  out.push_back(mline);
  out.insert(out.end(), kept.begin(), kept.end());
  out.insert(out.end(), lines.lines.begin() + static_cast<long>(video->end), lines.lines.end());
  lines.lines = out;
  return join(lines);
}

// Only whole numbers count: "5000abc" parses partly and is rejected by the length check, and
// non-numeric words are skipped.
std::vector<int> otherPayloadTypes(const std::string& sdp) {
  Lines lines = split(sdp);
  std::vector<int> out;
  for (auto& section : sections(lines)) {
    if (section.media == "video") continue;
    auto w = words(lines.lines[section.begin]);
    for (size_t k = 3; k < w.size(); ++k) {
      try {
        size_t used = 0;
        int pt = std::stoi(w[k], &used);
        if (used == w[k].size()) out.push_back(pt);
      } catch (...) {
      }
    }
  }
  return out;
}

// Every section with port 0 that lacks one of these kinds gets a copy of the first such line in
// the text. Sections are visited from the last so insertions do not shift the ranges still to
// visit.
std::string withTransportOnRejectedMedia(const std::string& sdp) {
  Lines lines = split(sdp);
  auto secs = sections(lines);
  static const char* const kKinds[] = {"a=ice-ufrag:", "a=ice-pwd:", "a=fingerprint:", "a=setup:"};
  // The first line of each kind: the session's own, else the first media line's.
  std::map<std::string, std::string> found;
  for (auto& line : lines.lines)
    for (const char* kind : kKinds)
      if (startsWith(line, kind) && !found.count(kind)) found[kind] = line;
  bool changed = false;
  for (auto it = secs.rbegin(); it != secs.rend(); ++it) {
    auto w = words(lines.lines[it->begin]);
    // Only a port written exactly "0" counts as rejected.
    if (w.size() < 2 || w[1] != "0") continue;
    std::vector<std::string> add;
    for (const char* kind : kKinds) {
      bool has = false;
      for (size_t i = it->begin; i < it->end; ++i) has = has || startsWith(lines.lines[i], kind);
      if (!has && found.count(kind)) add.push_back(found[kind]);
    }
    if (add.empty()) continue;
    size_t at = it->end;
    if (at == lines.lines.size() && !lines.lines.empty() && lines.lines.back().empty()) --at;
    lines.lines.insert(lines.lines.begin() + static_cast<long>(at), add.begin(), add.end());
    changed = true;
  }
  return changed ? join(lines) : sdp;
}

// If the offer has several group lines, its last one is used. Only the first group line among the
// answer's session lines is checked.
std::string withOfferedBundle(const std::string& answer, const std::string& offer) {
  const std::string tag = "a=group:BUNDLE ";
  std::optional<std::string> offered;
  for (auto& line : split(offer).lines)
    if (startsWith(line, tag)) offered = line;
  if (!offered) return answer;
  std::set<std::string> offeredMids;
  for (auto& mid : words(offered->substr(tag.size()))) offeredMids.insert(mid);
  Lines lines = split(answer);
  auto secs = sections(lines);
  size_t sessionEnd = secs.empty() ? lines.lines.size() : secs.front().begin;
  for (size_t i = 0; i < sessionEnd; ++i) {
    if (!startsWith(lines.lines[i], tag)) continue;
    // Only a subset of the offered group is put back to the whole of it.
    for (auto& mid : words(lines.lines[i].substr(tag.size())))
      if (!offeredMids.count(mid)) return answer;
    // Order is not checked: an answer group "1 0" against offered "0 1 2" is still replaced.
    if (lines.lines[i] == *offered) return answer;
    lines.lines[i] = *offered;
    return join(lines);
  }
  return answer;  // Not bundled at all: each line keeps a transport of its own.
}

// Every ufrag and pwd line is replaced, at session and media level alike.
std::string withIceCredentials(const std::string& sdp, const std::string& ufrag,
                               const std::string& pwd) {
  Lines lines = split(sdp);
  for (auto& line : lines.lines) {
    if (startsWith(line, "a=ice-ufrag:")) line = "a=ice-ufrag:" + ufrag;
    if (startsWith(line, "a=ice-pwd:")) line = "a=ice-pwd:" + pwd;
  }
  return join(lines);
}

// Sections are visited from the last. The first application section met that already has the
// attribute returns the input unchanged.
std::string withMaxMessageSize(const std::string& sdp, int bytes) {
  Lines lines = split(sdp);
  auto secs = sections(lines);
  for (auto it = secs.rbegin(); it != secs.rend(); ++it) {
    if (it->media != "application") continue;
    for (size_t i = it->begin; i < it->end; ++i)
      if (startsWith(lines.lines[i], "a=max-message-size:")) return sdp;
    size_t at = it->end;
    if (at == lines.lines.size() && !lines.lines.empty() && lines.lines.back().empty()) --at;
    lines.lines.insert(lines.lines.begin() + static_cast<long>(at),
                       "a=max-message-size:" + std::to_string(bytes));
  }
  return join(lines);
}

// In every video section, each format whose rtpmap name is not in `names` is removed, along with
// its lines and its RTX. Names are compared without regard to case. Red and ulpfec are kept, as
// are formats with no rtpmap.
std::string withVideoCodecsNamed(const std::string& sdp, const std::vector<std::string>& names) {
  Lines lines = split(sdp);
  std::set<std::string> allowed;
  for (auto& n : names) allowed.insert(lower(n));
  std::vector<std::string> out;
  auto secs = sections(lines);
  size_t next = 0;
  for (auto& section : secs) {
    while (next < section.begin) out.push_back(lines.lines[next++]);
    next = section.end;
    if (section.media != "video") {
      for (size_t i = section.begin; i < section.end; ++i) out.push_back(lines.lines[i]);
      continue;
    }
    std::set<int> keep, dropped;
    std::map<int, int> rtxOf;
    for (size_t i = section.begin; i < section.end; ++i) {
      if (auto r = rtpmap(lines.lines[i])) {
        std::string name = lower(r->second);
        if (allowed.count(name))
          keep.insert(r->first);
        else if (name != "rtx" && name != "red" && name != "ulpfec")
          dropped.insert(r->first);
      }
      if (auto f = fmtp(lines.lines[i])) {
        auto params = parseParameters(f->second);
        if (params.count("apt")) {
          try {
            rtxOf[f->first] = std::stoi(params["apt"]);
          } catch (...) {
          }
        }
      }
    }
    // Allowed {"vp8"} with 96 VP8, 97 rtx apt=96, 98 H264 and 99 rtx apt=98 drops 98 and then 99.
    for (auto& [rtx, apt] : rtxOf)
      if (dropped.count(apt)) dropped.insert(rtx);
    auto payloadOf = [](const std::string& line) -> std::optional<int> {
      for (const char* prefix : {"a=rtpmap:", "a=fmtp:", "a=rtcp-fb:"}) {
        if (startsWith(line, prefix)) {
          try {
            return std::stoi(line.substr(std::string(prefix).size()));
          } catch (...) {
            return std::nullopt;
          }
        }
      }
      return std::nullopt;
    };
    for (size_t i = section.begin; i < section.end; ++i) {
      const std::string& line = lines.lines[i];
      if (i == section.begin) {
        auto w = words(line);
        std::string m = w.size() >= 3 ? w[0] + " " + w[1] + " " + w[2] : line;
        for (size_t k = 3; k < w.size(); ++k) {
          int pt = -1;
          try {
            pt = std::stoi(w[k]);
          } catch (...) {
          }
          // A non-numeric format gets -1, which is never dropped, so it stays.
          if (!dropped.count(pt)) m += " " + w[k];
        }
        out.push_back(m);
        continue;
      }
      auto pt = payloadOf(line);
      if (pt && dropped.count(*pt)) continue;
      out.push_back(line);
    }
  }
  while (next < lines.lines.size()) out.push_back(lines.lines[next++]);
  lines.lines = out;
  return join(lines);
}

// The first format in m-line order whose rtpmap names `name`, compared without regard to case.
std::optional<int> videoPayloadNamed(const std::string& sdp, const std::string& name) {
  Lines lines = split(sdp);
  auto secs = sections(lines);
  auto video = std::find_if(secs.begin(), secs.end(), [](auto& s) { return s.media == "video"; });
  if (video == secs.end()) return std::nullopt;
  std::set<int> named;
  for (size_t i = video->begin; i < video->end; ++i)
    if (auto r = rtpmap(lines.lines[i]); r && lower(r->second) == lower(name))
      named.insert(r->first);
  auto w = words(lines.lines[video->begin]);
  for (size_t i = 3; i < w.size(); ++i) {
    try {
      if (int pt = std::stoi(w[i]); named.count(pt)) return pt;
    } catch (...) {
    }
  }
  return std::nullopt;
}

std::optional<std::string> iceUfrag(const std::string& sdp) {
  for (auto& line : split(sdp).lines)
    if (startsWith(line, "a=ice-ufrag:")) return line.substr(12);
  return std::nullopt;
}

// Rejected sections count too.
size_t mediaCount(const std::string& sdp) {
  size_t count = 0;
  for (auto& line : split(sdp).lines) count += startsWith(line, "m=");
  return count;
}

// The first answered video format named H264, H265 or VP8 (the name is returned upper-cased).
// Parameters come from the offer's fmtp for the same payload number when there is one, else from
// the answer's. A rejected or missing answer video gives nothing.
std::optional<ChosenCodec> chosenVideoCodec(const std::string& offer, const std::string& answer) {
  auto codecsOf = [](const std::string& sdp, std::vector<int>& order,
                     std::map<int, std::string>& names,
                     std::map<int, std::map<std::string, std::string>>& params) {
    Lines lines = split(sdp);
    auto secs = sections(lines);
    auto video = std::find_if(secs.begin(), secs.end(), [](auto& s) { return s.media == "video"; });
    if (video == secs.end()) return false;
    auto w = words(lines.lines[video->begin]);
    if (w.size() < 2 || w[1] == "0") return false;  // Rejected media line.
    for (size_t k = 3; k < w.size(); ++k) {
      try {
        order.push_back(std::stoi(w[k]));
      } catch (...) {
      }
    }
    for (size_t i = video->begin; i < video->end; ++i) {
      if (auto r = rtpmap(lines.lines[i])) names[r->first] = r->second;
      if (auto f = fmtp(lines.lines[i])) params[f->first] = parseParameters(f->second);
    }
    return true;
  };
  std::vector<int> offerOrder, answerOrder;
  std::map<int, std::string> offerNames, answerNames;
  std::map<int, std::map<std::string, std::string>> offerParams, answerParams;
  if (!codecsOf(answer, answerOrder, answerNames, answerParams)) return std::nullopt;
  // The result is ignored: an offer without video leaves its maps empty, so the answer's
  // parameters are used.
  codecsOf(offer, offerOrder, offerNames, offerParams);
  for (int pt : answerOrder) {
    std::string name = answerNames.count(pt) ? answerNames[pt] : "";
    std::string up = name;
    std::transform(up.begin(), up.end(), up.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (up != "H264" && up != "H265" && up != "VP8") continue;
    ChosenCodec chosen;
    chosen.payloadType = pt;
    chosen.info.name = up;
    chosen.info.parameters = offerParams.count(pt) ? offerParams[pt] : answerParams[pt];
    // operator[] gives an empty map when the answer has no fmtp for this type.
    chosen.answerParameters = answerParams[pt];
    return chosen;
  }
  return std::nullopt;
}

// Formats in m-line order with their names as written, skipping types without an rtpmap as well as
// rtx, red and ulpfec.
std::vector<std::pair<int, std::string>> videoFormats(const std::string& sdp) {
  Lines lines = split(sdp);
  auto secs = sections(lines);
  auto video = std::find_if(secs.begin(), secs.end(), [](auto& s) { return s.media == "video"; });
  if (video == secs.end()) return {};
  std::map<int, std::string> names;
  for (size_t i = video->begin; i < video->end; ++i)
    if (auto r = rtpmap(lines.lines[i])) names[r->first] = r->second;
  std::vector<std::pair<int, std::string>> out;
  auto w = words(lines.lines[video->begin]);
  for (size_t k = 3; k < w.size(); ++k) {
    int pt;
    try {
      pt = std::stoi(w[k]);
    } catch (...) {
      continue;
    }
    std::string name = lower(names.count(pt) ? names[pt] : "");
    if (name.empty() || name == "rtx" || name == "red" || name == "ulpfec") continue;
    out.emplace_back(pt, names[pt]);
  }
  return out;
}

// The last opus rtpmap anywhere decides the type, and the first fmtp for it decides; only
// "usedtx=1" counts.
bool opusDtx(const std::string& answer) {
  Lines lines = split(answer);
  std::optional<int> opus;
  for (auto& line : lines.lines)
    if (auto r = rtpmap(line); r && lower(r->second) == "opus") opus = r->first;
  if (!opus) return false;
  for (auto& line : lines.lines)
    if (auto f = fmtp(line); f && f->first == *opus)
      return parseParameters(f->second)["usedtx"] == "1";
  return false;
}

// 16 and 32 characters, each drawn from random_device out of the 64 symbols (the final nul is
// never picked). That gives 96 and 192 random bits, above ICE's minimum of 4 characters for the
// fragment and 22 for the password.
std::pair<std::string, std::string> freshIceCredentials() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::random_device device;
  std::uniform_int_distribution<int> pick(0, 63);
  auto make = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += kChars[pick(device)];
    return s;
  };
  return {make(16), make(32)};
}

}  // namespace vorn::rtc::SdpEdit
