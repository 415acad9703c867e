/*
 * Pins the exact help texts of the program, a group and a command, so any change to the table's
 * usage lines or paragraphs must be copied here.
 */
#include "qor/cli_help.h"

#include <gtest/gtest.h>

namespace qor::cli {
namespace {

TEST(CliHelp, TextsOfTheProgramAGroupAndACommand) {
  const std::string program =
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
  const std::string api =
      "Usage:\n"
      "  qor api --adapter ADAPTER drive-poll SHELL_ID --link TOKEN\n"
      "  qor api --adapter ADAPTER bind-shell --link TOKEN\n"
      "\n"
      "Calls made by a shell adapter with the link token it was started with.\n"
      "Run 'qor api SUBCOMMAND --help' for more.\n";
  const std::string bind =
      "Usage: qor api --adapter ADAPTER bind-shell --link TOKEN\n"
      "\n"
      "Marks the shell of ADAPTER whose current link token is TOKEN online.\n";
  const std::string daemon =
      "Usage: qor daemon run [--detached]\n"
      "\n"
      "Serves the seed map and the drive hub of the home folder until a seed\n"
      "'stop' request ends it; keeps its process id in daemon.pid of the home\n"
      "folder meanwhile. --detached marks a start by the daemon launcher.\n";
  struct Case {
    std::string_view topic;
    // A reference to the expected strings above, which outlive the loop since they share its
    // scope.
    const std::string& text;
  };
  // "bogus" and "api bind" match no topic, a partial subcommand name not counting, so both give
  // the program's help; "daemon" has a single command, so it prints the same text as "daemon run".
  const Case cases[] = {
      {"", program},      {"bogus", program},     {"api bind", program},    {"api", api},
      {"daemon", daemon}, {"daemon run", daemon}, {"api bind-shell", bind},
  };
  for (const Case& c : cases) EXPECT_EQ(help_text(c.topic), c.text) << c.topic;
}

}  // namespace
}  // namespace qor::cli
