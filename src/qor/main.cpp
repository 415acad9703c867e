// qor: the command-line tool of the drive-channel system.
#include <string>
#include <vector>

#include "platform/stdio.h"
#include "qor/cli_main.h"
#include "qor/console.h"

int main(int argc, char** argv) {
  // A reader that went away must show as a failed write, not end qor
  // silently with its result lost.
  qor::platform::ignore_broken_pipe_signal();
  const std::vector<std::string> args(argv + 1, argv + argc);
  return qor::cli::run(args, qor::cli::std_console());
}
