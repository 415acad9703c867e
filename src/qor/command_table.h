// The command table of the qor executable: one entry per command (its words,
// usage line, help text, arguments and handler), which parsing (cli_args.h),
// help (cli_help.h) and dispatch (cli_main.h) read. A command is two words:
// its group ("shell") and its name in the group ("spawn").
//
// The table is constant data, so reading it adds nothing to qor's start-up.
#ifndef QOR_QOR_COMMAND_TABLE_H_
#define QOR_QOR_COMMAND_TABLE_H_

#include <span>
#include <string>
#include <string_view>

#include "qor/console.h"
#include "qor/invocation.h"
#include "store/perch.h"

namespace qor::cli {

// A positional argument: its placeholder ("ADAPTER"), which usage errors
// name, and the field it fills.
struct Positional {
  std::string_view name;
  std::string Invocation::*value;
};

// An option with a value: "--owner OWNER" or "--owner=OWNER".
struct ValueOption {
  std::string_view name;  // "--owner"
  std::string Invocation::*value;
  bool required;
};

// An option without a value: "--detached".
struct FlagOption {
  std::string_view name;
  bool Invocation::*flag;
};

// Runs a parsed command in the home folder; returns its exit status.
using Handler = int (*)(const perch::Home&, const Invocation&, Console&);

struct CommandEntry {
  std::string_view group;  // "shell"
  std::string_view name;   // "spawn"
  std::string_view usage;  // what follows "qor " in its usage line
  std::string_view help;   // what follows the usage line and a blank line in its help
  std::span<const Positional> positionals;  // in order
  std::span<const ValueOption> values;      // required ones are reported missing in this order
  std::span<const FlagOption> flags;
  Handler run;

  // "shell spawn": the name by which help topics and usage errors know it.
  std::string topic() const;
};

struct CommandGroup {
  std::string_view name;  // "shell"
  // What its help shows below its commands' usage lines. Empty for a group
  // of one command: its help is that command's.
  std::string_view help;
  // Options may stand before the command's name, which is then the first
  // positional argument ("api --adapter A drive-poll ..."). They are read
  // before the command is known, so the group's commands take the same ones.
  bool options_first;
};

// The groups, in the order that the help and the usage errors list them.
std::span<const CommandGroup> command_groups();

// Every command, the commands of one group together, in the order of the
// program's help.
std::span<const CommandEntry> commands();

// The commands of a group; none for a name that is no group.
std::span<const CommandEntry> commands_of(std::string_view group);

const CommandGroup* find_group(std::string_view name);
const CommandEntry* find_command(std::string_view group, std::string_view name);

}  // namespace qor::cli

#endif  // QOR_QOR_COMMAND_TABLE_H_
