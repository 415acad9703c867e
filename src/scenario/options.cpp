/*
 * Turns the harness's arguments into HarnessOptions in a single pass, and holds the --help text.
 * Arguments not starting with '-' are filters. The rest are options, given either as
 * "--name=value" or as a name followed by its value. An option given again overrides the earlier
 * one, and --skip adds to a list. The check that --ignored and --include-ignored exclude each
 * other runs only after the loop.
 */
#include "scenario/options.h"

#include <charconv>
#include <string_view>

namespace qor::scenario {
namespace {

// from_chars for unsigned rejects a leading sign, and the end check rejects trailing text. So
// "-1", "two", "4x" and values out of range for unsigned all give nullopt. Zero is accepted here
// and refused by the caller.
std::optional<unsigned> parse_count(std::string_view text) {
  unsigned n = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, n);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return n;
}

}  // namespace

Result<HarnessOptions, std::string> parse_options(const std::vector<std::string>& args) {
  HarnessOptions o;
  bool only_ignored = false, include_ignored = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty argument becomes a filter. A lone "-" is taken as an option and is refused as
    // unknown.
    if (arg.empty() || arg[0] != '-') {
      o.filters.push_back(arg);
      continue;
    }

    // Split "--name=value"; a value option without "=" takes the next argument.
    std::string name = arg;
    std::optional<std::string> value;
    // Only "--" options are split, at the first '='. For example, "--skip=gamma" gives name
    // "--skip" and value "gamma", while "-q=x" stays whole and is unknown.
    if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const bool takes_value = name == "--skip" || name == "--test-threads" || name == "--format";
    if (takes_value && !value) {
      if (i + 1 >= args.size()) return err("option " + name + " needs a value");
      // The next argument is taken as the value even if it starts with '-'. So "--skip --list"
      // skips scenarios matching "--list".
      value = args[++i];
    }
    // A flag given with "=" is refused; for example, "--list=yes".
    if (!takes_value && value) return err("option " + name + " takes no value");

    if (name == "--exact") {
      o.exact = true;
    } else if (name == "--skip") {
      o.skip.push_back(*value);
    } else if (name == "--list") {
      o.list = true;
    } else if (name == "--ignored") {
      only_ignored = true;
    } else if (name == "--include-ignored") {
      include_ignored = true;
    } else if (name == "--nocapture") {
      o.nocapture = true;
    } else if (name == "--show-output") {
      o.show_output = true;
    } else if (name == "--test-threads") {
      const auto n = parse_count(*value);
      if (!n || *n == 0) {
        return err("option --test-threads needs a number of at least 1, got \"" + *value + "\"");
      }
      o.test_threads = *n;
    } else if (name == "--format") {
      if (*value == "pretty") {
        o.format = Format::kPretty;
      } else if (*value == "terse") {
        o.format = Format::kTerse;
      } else {
        return err("option --format takes pretty or terse, got \"" + *value + "\"");
      }
    } else if (name == "-q" || name == "--quiet") {
      o.format = Format::kTerse;
    } else if (name == "-h" || name == "--help") {
      o.help = true;
    } else {
      return err("unknown option " + name);
    }
  }

  // Both flags are refused together in either order. Any error from an earlier option is returned
  // first.
  if (only_ignored && include_ignored) {
    return err("options --ignored and --include-ignored exclude each other");
  }
  if (only_ignored) o.run_ignored = RunIgnored::kOnly;
  if (include_ignored) o.run_ignored = RunIgnored::kYes;
  return o;
}

std::string usage_text(const std::string& program) {
  return "Usage: " + program +
         " [OPTIONS] [FILTER...]\n"
         "\n"
         "Runs the scenarios whose name contains any FILTER (all when none is given).\n"
         "\n"
         "Options:\n"
         "      --exact             filters and --skip match whole names only\n"
         "      --skip FILTER       leave out scenarios matching FILTER (repeatable)\n"
         "      --list              list the selected scenarios and run nothing\n"
         "      --ignored           run only scenarios marked ignored\n"
         "      --include-ignored   run ignored scenarios too\n"
         "      --nocapture         do not capture what scenarios print\n"
         "      --show-output       show the captured output of passed scenarios too\n"
         "      --test-threads N    run up to N scenarios at once (at least 1)\n"
         "      --format FORMAT     pretty (one line per scenario) or terse (one character)\n"
         "  -q, --quiet             same as --format terse\n"
         "  -h, --help              print this text\n"
         "\n"
         "Exit status: 0 when every scenario run passed (or none was selected),\n"
         "101 when one failed or the options are invalid.\n";
}

}  // namespace qor::scenario
