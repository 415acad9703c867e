#include "qor/cli_args.h"

#include <optional>
#include <span>

#include "common/text.h"

namespace qor::cli {
namespace {

using Tokens = std::span<const std::string>;

struct ValueOption {
  std::string_view name;  // "--owner"
  std::string* out;
  bool required;
};

struct FlagOption {
  std::string_view name;
  bool* out;
};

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

// Splits tokens into option values, flags and positional arguments. Only
// "--name" tokens are options: a single dash starts a positional argument,
// so a payload such as "-1" needs no "--".
struct Scanned {
  std::vector<std::string> positionals;
  std::vector<std::string_view> seen;  // option names given
};

std::optional<std::string> scan(Tokens tokens, std::span<const ValueOption> values,
                                std::span<const FlagOption> flags, Scanned& out) {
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
        *v.out = t.substr(name.size() + 1);
      } else if (i + 1 < tokens.size()) {
        *v.out = tokens[++i];
      } else {
        return std::string(name) + " needs a value";
      }
    }
    for (const FlagOption& f : flags) {
      if (f.name != name) continue;
      known = true;
      if (has_inline) return std::string(name) + " takes no value";
      *f.out = true;
    }
    if (!known) return "unknown option " + debug_quote(name);
    seen.push_back(name);
  }
  return std::nullopt;
}

// Checks the positional count and the required options. `names` are the
// positional placeholders in order ("ADAPTER").
std::optional<std::string> check(const Scanned& scanned, std::span<const std::string_view> names,
                                 std::span<const ValueOption> values) {
  const std::vector<std::string>& positionals = scanned.positionals;
  if (positionals.size() < names.size()) {
    return "missing " + std::string(names[positionals.size()]);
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

// Parses one command into `inv`, whose fields `outs` and the options point
// into; the positional arguments land in `outs`.
Result<Invocation, UsageError> parse_command(Invocation& inv, const std::string& topic,
                                             Tokens tokens, std::span<const std::string_view> names,
                                             std::span<std::string* const> outs,
                                             std::span<const ValueOption> values,
                                             std::span<const FlagOption> flags) {
  Scanned scanned;
  if (auto e = scan(tokens, values, flags, scanned)) return usage(topic + ": " + *e, topic);
  if (auto e = check(scanned, names, values)) return usage(topic + ": " + *e, topic);
  for (size_t i = 0; i < outs.size(); ++i) *outs[i] = scanned.positionals[i];
  return inv;
}

Result<Invocation, UsageError> parse_shell(Tokens rest) {
  if (rest.empty()) return usage("shell: missing subcommand (spawn, drive or relink)", "shell");
  const std::string& action = rest[0];
  Tokens tokens = rest.subspan(1);
  Invocation inv;
  if (action == "spawn") {
    inv.command = Command::kShellSpawn;
    const ValueOption values[] = {{"--alias", &inv.alias, true}, {"--owner", &inv.owner, true}};
    const std::string_view names[] = {"ADAPTER"};
    std::string* const outs[] = {&inv.adapter};
    return parse_command(inv, "shell spawn", tokens, names, outs, values, {});
  }
  if (action == "drive") {
    inv.command = Command::kShellDrive;
    const ValueOption values[] = {{"--type", &inv.type, true}, {"--owner", &inv.owner, true}};
    const std::string_view names[] = {"KEY", "PAYLOAD"};
    std::string* const outs[] = {&inv.key, &inv.payload};
    return parse_command(inv, "shell drive", tokens, names, outs, values, {});
  }
  if (action == "relink") {
    inv.command = Command::kShellRelink;
    const ValueOption values[] = {{"--owner", &inv.owner, true}};
    const std::string_view names[] = {"KEY"};
    std::string* const outs[] = {&inv.key};
    return parse_command(inv, "shell relink", tokens, names, outs, values, {});
  }
  return usage(
      "shell: unknown subcommand " + debug_quote(action) + " (expected spawn, drive or relink)",
      "shell");
}

Result<Invocation, UsageError> parse_api(Tokens rest) {
  // --adapter usually stands before the subcommand, so the subcommand is the
  // first positional argument.
  Invocation inv;
  const ValueOption values[] = {{"--adapter", &inv.adapter, true}, {"--link", &inv.link, true}};
  Scanned scanned;
  if (auto e = scan(rest, values, {}, scanned)) return usage("api: " + *e, "api");
  std::vector<std::string>& positionals = scanned.positionals;
  if (positionals.empty()) {
    return usage("api: missing subcommand (drive-poll or bind-shell)", "api");
  }
  const std::string action = positionals[0];
  positionals.erase(positionals.begin());
  std::string topic;
  std::vector<std::string_view> names;
  if (action == "drive-poll") {
    inv.command = Command::kApiDrivePoll;
    topic = "api drive-poll";
    names = {"SHELL_ID"};
  } else if (action == "bind-shell") {
    inv.command = Command::kApiBindShell;
    topic = "api bind-shell";
  } else {
    // The first positional may be a token given without its --link: not
    // repeated.
    return usage("api: unknown subcommand (expected drive-poll or bind-shell)", "api");
  }
  if (auto e = check(scanned, names, values)) return usage(topic + ": " + *e, topic);
  if (inv.command == Command::kApiDrivePoll) inv.shell_id = positionals[0];
  return inv;
}

Result<Invocation, UsageError> parse_daemon(Tokens rest) {
  if (rest.empty()) return usage("daemon: missing subcommand (run)", "daemon");
  if (rest[0] != "run") {
    return usage("daemon: unknown subcommand " + debug_quote(rest[0]) + " (expected run)",
                 "daemon");
  }
  Invocation inv;
  inv.command = Command::kDaemonRun;
  const FlagOption flags[] = {{"--detached", &inv.detached}};
  return parse_command(inv, "daemon run", rest.subspan(1), {}, {}, {}, flags);
}

// The deepest command named before a help request: "shell spawn", "api", "".
std::string help_topic(Tokens args) {
  if (args.empty()) return "";
  const std::string& group = args[0];
  if (group == "shell") {
    if (args.size() > 1 && (args[1] == "spawn" || args[1] == "drive" || args[1] == "relink")) {
      return "shell " + args[1];
    }
    return "shell";
  }
  if (group == "api") {
    for (const std::string& t : args.subspan(1)) {
      if (t == "drive-poll" || t == "bind-shell") return "api " + t;
    }
    return "api";
  }
  if (group == "daemon") {
    if (args.size() > 1 && args[1] == "run") return "daemon run";
    return "daemon";
  }
  return "";
}

constexpr std::string_view kProgramHelp =
    "qor: drive the shells that the qor daemon hosts\n"
    "\n"
    "Usage:\n"
    "  qor shell spawn ADAPTER --alias ALIAS --owner OWNER\n"
    "  qor shell drive KEY --type TYPE PAYLOAD --owner OWNER\n"
    "  qor shell relink KEY --owner OWNER\n"
    "  qor api --adapter ADAPTER drive-poll SHELL_ID --link TOKEN\n"
    "  qor api --adapter ADAPTER bind-shell --link TOKEN\n"
    "  qor daemon run [--detached]\n"
    "\n"
    "Run 'qor COMMAND --help' for more on a command.\n"
    "The home folder is QOR_HOME (else XDG_DATA_HOME/qor-core, else\n"
    "HOME/.local/share/qor-core).\n"
    "Exit status: 0 done, 1 refused or failed, 2 usage error.\n";

constexpr std::string_view kShellHelp =
    "Usage:\n"
    "  qor shell spawn ADAPTER --alias ALIAS --owner OWNER\n"
    "  qor shell drive KEY --type TYPE PAYLOAD --owner OWNER\n"
    "  qor shell relink KEY --owner OWNER\n"
    "\n"
    "KEY names a shell of OWNER by its id or its alias.\n"
    "Run 'qor shell SUBCOMMAND --help' for more.\n";

constexpr std::string_view kSpawnHelp =
    "Usage: qor shell spawn ADAPTER --alias ALIAS --owner OWNER\n"
    "\n"
    "Starts a shell of the registered shell adapter ADAPTER for OWNER. The\n"
    "shell gets the id ADAPTER-N (the lowest free N), the alias ALIAS (unique\n"
    "among OWNER's shells), the status offline and a fresh link token; the\n"
    "adapter's spawn template is started with {link_token} and {id} filled in.\n"
    "Prints the shell id.\n";

constexpr std::string_view kDriveHelp =
    "Usage: qor shell drive KEY --type TYPE PAYLOAD --owner OWNER\n"
    "\n"
    "Sends one drive frame of type TYPE (declared in the adapter's\n"
    "[shell.drive] types) with PAYLOAD to the shell KEY of OWNER. The drive\n"
    "hub keeps the latest frame until the shell's adapter polls it. A drive to\n"
    "a shell that is not online is dropped with a DRIVE_DROPPED line (exit 0).\n"
    "Starts the daemon when no drive hub answers.\n";

constexpr std::string_view kRelinkHelp =
    "Usage: qor shell relink KEY --owner OWNER\n"
    "\n"
    "Gives the shell KEY of OWNER a new link token: ends its running process,\n"
    "clears its drive slot, marks it offline and starts its program again with\n"
    "the new token.\n";

constexpr std::string_view kApiHelp =
    "Usage:\n"
    "  qor api --adapter ADAPTER drive-poll SHELL_ID --link TOKEN\n"
    "  qor api --adapter ADAPTER bind-shell --link TOKEN\n"
    "\n"
    "Calls made by a shell adapter with the link token it was started with.\n"
    "Run 'qor api SUBCOMMAND --help' for more.\n";

constexpr std::string_view kDrivePollHelp =
    "Usage: qor api --adapter ADAPTER drive-poll SHELL_ID --link TOKEN\n"
    "\n"
    "Takes the pending drive frame of the shell SHELL_ID of ADAPTER whose\n"
    "current link token is TOKEN, and prints it. Prints nothing when no frame\n"
    "is pending. A frame is served once.\n";

constexpr std::string_view kBindHelp =
    "Usage: qor api --adapter ADAPTER bind-shell --link TOKEN\n"
    "\n"
    "Marks the shell of ADAPTER whose current link token is TOKEN online.\n";

constexpr std::string_view kDaemonHelp =
    "Usage: qor daemon run [--detached]\n"
    "\n"
    "Serves the seed map and the drive hub of the home folder until a seed\n"
    "'stop' request ends it; keeps its process id in daemon.pid of the home\n"
    "folder meanwhile. --detached marks a start by the daemon launcher.\n";

}  // namespace

std::string help_text(std::string_view topic) {
  if (topic == "shell") return std::string(kShellHelp);
  if (topic == "shell spawn") return std::string(kSpawnHelp);
  if (topic == "shell drive") return std::string(kDriveHelp);
  if (topic == "shell relink") return std::string(kRelinkHelp);
  if (topic == "api") return std::string(kApiHelp);
  if (topic == "api drive-poll") return std::string(kDrivePollHelp);
  if (topic == "api bind-shell") return std::string(kBindHelp);
  if (topic == "daemon" || topic == "daemon run") return std::string(kDaemonHelp);
  return std::string(kProgramHelp);
}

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
      inv.command = Command::kHelp;
      inv.help = help_text(help_topic(all));
      return inv;
    }
  }
  if (args.empty()) return usage("no command given", "");
  const std::string& group = args[0];
  if (group == "shell") return parse_shell(all.subspan(1));
  if (group == "api") return parse_api(all.subspan(1));
  if (group == "daemon") return parse_daemon(all.subspan(1));
  if (group.compare(0, 2, "--") == 0) {
    return usage("unknown option " + debug_quote(option_name(group)), "");
  }
  return usage("unknown command " + debug_quote(group) + " (expected shell, api or daemon)", "");
}

}  // namespace qor::cli
