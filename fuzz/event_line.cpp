// Event lines from arbitrary type, attribute and body bytes, read back by a
// small reader written here.
//
// Properties: the line is "<EVENT type=" ... "</EVENT>" with nothing around
// it; its body holds no raw line break; reading it back gives the type,
// the attributes in order and the body, with every line break of the body
// (CRLF, CR, LF) as one LF.
#include <fuzzer/FuzzedDataProvider.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "store/eventline.h"

namespace {

using namespace qor;
using fuzz::check;

struct Event {
  std::string type;
  eventline::Attributes attrs;
  std::string body;
  bool operator==(const Event&) const = default;
};

// Undoes the entities, left to right; "<br>" becomes a line feed when asked.
std::string unescape(std::string_view s, bool breaks) {
  static const std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool matched = false;
    for (const auto& [entity, c] : kEntities) {
      if (s.substr(i, entity.size()) == entity) {
        out += c;
        i += entity.size();
        matched = true;
        break;
      }
    }
    if (!matched && breaks && s.substr(i, 4) == "<br>") {
      out += '\n';
      i += 4;
      matched = true;
    }
    if (!matched) out += s[i++];
  }
  return out;
}

// Reads a line whose keys hold no space, '=', '"' or '>'.
std::optional<Event> read_line(std::string_view line) {
  Event e;
  constexpr std::string_view kOpen = "<EVENT type=\"";
  constexpr std::string_view kClose = "</EVENT>";
  if (line.substr(0, kOpen.size()) != kOpen) return std::nullopt;
  if (line.size() < kClose.size() || line.substr(line.size() - kClose.size()) != kClose) {
    return std::nullopt;
  }
  size_t at = kOpen.size();
  size_t quote = line.find('"', at);  // escaped values hold no quote
  if (quote == std::string_view::npos) return std::nullopt;
  e.type = unescape(line.substr(at, quote - at), false);
  at = quote + 1;
  while (line.substr(at, 1) == " ") {
    const size_t eq = line.find("=\"", at + 1);
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string key(line.substr(at + 1, eq - at - 1));
    quote = line.find('"', eq + 2);
    if (quote == std::string_view::npos) return std::nullopt;
    e.attrs.emplace_back(key, unescape(line.substr(eq + 2, quote - eq - 2), false));
    at = quote + 1;
  }
  if (line.substr(at, 1) != ">") return std::nullopt;
  e.body = unescape(line.substr(at + 1, line.size() - kClose.size() - at - 1), true);
  return e;
}

std::string key(FuzzedDataProvider& in) {
  std::string k = in.ConsumeRandomLengthString(8);
  for (char& c : k) {
    if (c == ' ' || c == '=' || c == '"' || c == '>') c = '_';
  }
  return k;
}

// CRLF, then a lone CR, become LF.
std::string one_break(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Event e;
  e.type = in.ConsumeRandomLengthString(32);
  const size_t attrs = in.ConsumeIntegralInRange<size_t>(0, 4);
  for (size_t i = 0; i < attrs; ++i) {
    std::string k = key(in);
    e.attrs.emplace_back(std::move(k), in.ConsumeRandomLengthString(32));
  }
  e.body = in.ConsumeRemainingBytesAsString();

  const std::string line = eventline::format_event(e.type, e.attrs, e.body);
  // Escaped values and these keys hold no '>': the first one ends the tag.
  const std::string_view body = std::string_view(line).substr(line.find('>'));
  check(body.find('\n') == std::string_view::npos && body.find('\r') == std::string_view::npos,
        "the body holds no raw line break", line);
  Event want = e;
  want.body = one_break(e.body);
  const std::optional<Event> back = read_line(line);
  check(back.has_value() && *back == want, "the line reads back as what was formatted", line);
  return 0;
}
