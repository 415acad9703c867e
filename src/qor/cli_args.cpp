#include "qor/cli_args.h"

#include <optional>
#include <span>
#include <string_view>

#include "common/text.h"
#include "qor/cli_help.h"
#include "qor/command_table.h"

namespace qor::cli {
namespace {

using Tokens = std::span<const std::string>;

bool is_help(std::string_view t) { return t == "--help" || t == "-h"; }

// Everything before "--".
Tokens before_end_of_options(Tokens t) {
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == "--") return t.first(i);
  }
  return t;
}

// The name of an option token, without "=value".
std::string_view option_name(std::string_view token) {
  const size_t eq = token.find('=');
  return eq == std::string_view::npos ? token : token.substr(0, eq);
}

// "a", "a or b", "a, b or c".
template <typename T>
std::string one_of(std::span<const T> items) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? " or " : ", ";
    text += items[i].name;
  }
  return text;
}

// Splits tokens into option values (set in `inv`), flags and positional
// arguments. Only "--name" tokens are options: a single dash starts a
// positional argument, so a payload such as "-1" needs no "--".
struct Scanned {
  std::vector<std::string> positionals;
  std::vector<std::string_view> seen;  // option names given
};

std::optional<std::string> scan(Tokens tokens, std::span<const ValueOption> values,
                                std::span<const FlagOption> flags, Invocation& inv, Scanned& out) {
  std::vector<std::string>& positionals = out.positionals;
  std::vector<std::string_view>& seen = out.seen;
  bool options_ended = false;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string& t = tokens[i];
    if (options_ended || t.size() < 3 || t.compare(0, 2, "--") != 0) {
      if (!options_ended && t == "--") {
        options_ended = true;
        continue;
      }
      positionals.push_back(t);
      continue;
    }
    const std::string_view name = option_name(t);
    const bool has_inline = name.size() < t.size();
    for (std::string_view s : seen) {
      if (s == name) return debug_quote(name) + " given more than once";
    }
    bool known = false;
    for (const ValueOption& v : values) {
      if (v.name != name) continue;
      known = true;
      if (has_inline) {
        inv.*v.value = t.substr(name.size() + 1);
      } else if (i + 1 < tokens.size()) {
        inv.*v.value = tokens[++i];
      } else {
        return std::string(name) + " needs a value";
      }
    }
    for (const FlagOption& f : flags) {
      if (f.name != name) continue;
      known = true;
      if (has_inline) return std::string(name) + " takes no value";
      inv.*f.flag = true;
    }
    if (!known) return "unknown option " + debug_quote(name);
    seen.push_back(name);
  }
  return std::nullopt;
}

// Checks the positional count and the required options.
std::optional<std::string> check(const Scanned& scanned, std::span<const Positional> names,
                                 std::span<const ValueOption> values) {
  const std::vector<std::string>& positionals = scanned.positionals;
  if (positionals.size() < names.size()) {
    return "missing " + std::string(names[positionals.size()].name);
  }
  if (positionals.size() > names.size()) {
    return "unexpected extra argument (argument " + std::to_string(names.size() + 1) +
           " after the command)";
  }
  for (const ValueOption& v : values) {
    if (!v.required) continue;
    bool given = false;
    for (std::string_view s : scanned.seen) {
      if (s == v.name) given = true;
    }
    if (!given) return "missing " + std::string(v.name);
  }
  return std::nullopt;
}

Err<UsageError> usage(std::string reason, std::string topic) {
  return err(UsageError{std::move(reason), std::move(topic)});
}

// Checks what was scanned for command `c` and puts its positional arguments
// into `inv`.
Result<Invocation, UsageError> finish(const CommandEntry& c, const Scanned& scanned,
                                      Invocation& inv) {
  const std::string topic = c.topic();
  if (auto e = check(scanned, c.positionals, c.values)) return usage(topic + ": " + *e, topic);
  for (size_t i = 0; i < c.positionals.size(); ++i) {
    inv.*c.positionals[i].value = scanned.positionals[i];
  }
  inv.command = &c;
  return std::move(inv);
}

// A group whose command's name is the argument right after the group's.
Result<Invocation, UsageError> parse_fixed(const CommandGroup& g, Tokens rest) {
  const std::string group(g.name);
  const std::span<const CommandEntry> entries = commands_of(g.name);
  if (rest.empty()) return usage(group + ": missing subcommand (" + one_of(entries) + ")", group);
  const CommandEntry* c = find_command(g.name, rest[0]);
  if (c == nullptr) {
    return usage(group + ": unknown subcommand " + debug_quote(rest[0]) + " (expected " +
                     one_of(entries) + ")",
                 group);
  }
  Invocation inv;
  Scanned scanned;
  if (auto e = scan(rest.subspan(1), c->values, c->flags, inv, scanned)) {
    const std::string topic = c->topic();
    return usage(topic + ": " + *e, topic);
  }
  return finish(*c, scanned, inv);
}

// A group whose options may stand before the command's name, which is then
// the first positional argument.
Result<Invocation, UsageError> parse_options_first(const CommandGroup& g, Tokens rest) {
  const std::string group(g.name);
  const std::span<const CommandEntry> entries = commands_of(g.name);
  Invocation inv;
  Scanned scanned;
  // Its commands share their options, so the first one's stand for all.
  if (auto e = scan(rest, entries[0].values, entries[0].flags, inv, scanned)) {
    return usage(group + ": " + *e, group);
  }
  std::vector<std::string>& positionals = scanned.positionals;
  if (positionals.empty()) {
    return usage(group + ": missing subcommand (" + one_of(entries) + ")", group);
  }
  const CommandEntry* c = find_command(g.name, positionals[0]);
  if (c == nullptr) {
    // The first positional may be a token given without its option: not
    // repeated.
    return usage(group + ": unknown subcommand (expected " + one_of(entries) + ")", group);
  }
  positionals.erase(positionals.begin());
  return finish(*c, scanned, inv);
}

// The deepest command named before a help request: "shell spawn", "api", "".
std::string help_topic(Tokens args) {
  if (args.empty()) return "";
  const CommandGroup* g = find_group(args[0]);
  if (g == nullptr) return "";
  // Where the command's name may stand: anywhere after the group's name when
  // options may come first, else right after it.
  const Tokens rest = args.subspan(1);
  for (const std::string& t : g->options_first ? rest : rest.first(rest.empty() ? 0 : 1)) {
    if (const CommandEntry* c = find_command(g->name, t)) return c->topic();
  }
  return std::string(g->name);
}

}  // namespace

Result<Invocation, UsageError> parse_args(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (!is_valid_utf8(args[i])) {
      return usage("argument " + std::to_string(i + 1) + " is not valid UTF-8", "");
    }
  }
  const Tokens all(args);
  for (const std::string& t : before_end_of_options(all)) {
    if (is_help(t)) {
      Invocation inv;
      inv.help = help_text(help_topic(all));
      return inv;
    }
  }
  if (args.empty()) return usage("no command given", "");
  const std::string& group = args[0];
  if (const CommandGroup* g = find_group(group)) {
    return g->options_first ? parse_options_first(*g, all.subspan(1))
                            : parse_fixed(*g, all.subspan(1));
  }
  if (group.compare(0, 2, "--") == 0) {
    return usage("unknown option " + debug_quote(option_name(group)), "");
  }
  return usage(
      "unknown command " + debug_quote(group) + " (expected " + one_of(command_groups()) + ")", "");
}

}  // namespace qor::cli
