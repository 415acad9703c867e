/*
 * Builds help text from the command table. The program's help wraps every usage line between an
 * intro and notes; a group's help lists its commands' usage lines and its paragraph; a command's
 * help gives its usage line and paragraphs. help_text tries each group name and each command topic
 * in table order and falls back to the program's help for anything else.
 */
#include "qor/cli_help.h"

#include <span>

#include "qor/command_table.h"

namespace qor::cli {
namespace {

constexpr std::string_view kProgramIntro = "qor: drive the shells that the qor daemon hosts\n";

constexpr std::string_view kProgramNotes =
    "Run 'qor COMMAND --help' for more on a command.\n"
    "The home folder is QOR_HOME (else XDG_DATA_HOME/qor-core, else\n"
    "HOME/.local/share/qor-core).\n"
    "Exit status: 0 done, 1 refused or failed, 2 usage error.\n";

std::string usage_lines(std::span<const CommandEntry> entries) {
  std::string text = "Usage:\n";
  for (const CommandEntry& c : entries) {
    text += "  qor ";
    text += c.usage;
    text += '\n';
  }
  return text;
}

std::string command_help(const CommandEntry& c) {
  std::string text = "Usage: qor ";
  text += c.usage;
  text += "\n\n";
  text += c.help;
  return text;
}

std::string group_help(const CommandGroup& g) {
  const std::span<const CommandEntry> entries = commands_of(g.name);
  // A group of one command prints that command's help, so "daemon" and "daemon run" give the same
  // text and the daemon group's empty paragraph is never shown.
  if (entries.size() == 1) return command_help(entries[0]);
  std::string text = usage_lines(entries);
  text += '\n';
  text += g.help;
  text += "Run 'qor ";
  text += g.name;
  text += " SUBCOMMAND --help' for more.\n";
  return text;
}

}  // namespace

std::string help_text(std::string_view topic) {
  for (const CommandGroup& g : command_groups()) {
    if (topic == g.name) return group_help(g);
    for (const CommandEntry& c : commands_of(g.name)) {
      if (topic == c.topic()) return command_help(c);
    }
  }
  std::string text(kProgramIntro);
  text += '\n';
  text += usage_lines(commands());
  text += '\n';
  text += kProgramNotes;
  return text;
}

}  // namespace qor::cli
