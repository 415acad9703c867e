// qor's argument parser over arbitrary argument vectors.
//
// The input is the arguments, NUL-separated. Every argument past the first
// two that the parser may take as a value or a positional argument carries a
// mark (a DEL character, which a usage error would quote as \u{7f}; DEL and
// backslash are taken out of the input first, so only a mark can show so).
// Properties: an argument that is not UTF-8 is a usage error; a usage error
// never repeats a marked argument; a command that parses is written back as
// the canonical command line (the command's words, its options, "--", then
// its positional arguments), which parses to the same invocation; help
// texts are never empty.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "fuzz_check.h"
#include "qor/cli_args.h"
#include "qor/cli_help.h"
#include "qor/command_table.h"

namespace {

using namespace qor;
using namespace qor::cli;
using fuzz::check;

constexpr char kMark = '\x7f';

bool is_word(std::string_view t) {
  for (const char* w : {"shell", "spawn", "drive", "relink", "api", "drive-poll", "bind-shell",
                        "daemon", "run", "--", "-h"}) {
    if (t == w) return true;
  }
  return false;
}

// Marks what may be a value: whole positional arguments, the part after '='.
std::string marked(const std::string& t) {
  if (is_word(t) || t.empty()) return t;
  if (t.rfind("--", 0) == 0) return t.find('=') == std::string::npos ? t : t + kMark;
  return t + kMark;
}

// The command's words, its options, "--", its positional arguments.
std::vector<std::string> canonical(const Invocation& v) {
  const CommandEntry& c = *v.command;
  std::vector<std::string> args = {std::string(c.group), std::string(c.name)};
  for (const ValueOption& o : c.values) {
    args.emplace_back(o.name);
    args.push_back(v.*o.value);
  }
  for (const FlagOption& f : c.flags) {
    if (v.*f.flag) args.emplace_back(f.name);
  }
  args.emplace_back("--");
  for (const Positional& p : c.positionals) args.push_back(v.*p.value);
  return args;
}

// Every field that some command fills.
bool same(const Invocation& a, const Invocation& b) {
  if (a.command != b.command || a.help != b.help) return false;
  for (const CommandEntry& c : commands()) {
    for (const Positional& p : c.positionals) {
      if (a.*p.value != b.*p.value) return false;
    }
    for (const ValueOption& o : c.values) {
      if (a.*o.value != b.*o.value) return false;
    }
    for (const FlagOption& f : c.flags) {
      if (a.*f.flag != b.*f.flag) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\0') {
      args.emplace_back();
    } else {
      args.back() += c == kMark || c == '\\' ? '.' : c;
    }
  }
  if (size == 0) args.clear();
  bool utf8 = true;
  for (size_t i = 0; i < args.size(); ++i) {
    utf8 = utf8 && is_valid_utf8(args[i]);
    if (i >= 2) args[i] = marked(args[i]);
  }

  auto parsed = parse_args(args);
  if (!utf8) check(!parsed.ok(), "an argument that is not UTF-8 is a usage error");
  if (!parsed) {
    const std::string& reason = parsed.error().reason;
    check(reason.find(kMark) == std::string::npos && reason.find("\\u{7f}") == std::string::npos,
          "a usage error repeats no value or positional argument", reason);
    check(!help_text(parsed.error().topic).empty(), "every topic has a help text");
    return 0;
  }
  if (parsed->command == nullptr) {
    check(!parsed->help.empty(), "a help request gives a help text");
    return 0;
  }
  auto again = parse_args(canonical(*parsed));
  check(again.ok() && same(*again, *parsed), "the canonical command line parses the same");
  return 0;
}
