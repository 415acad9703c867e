// qor: the command-line tool of the drive-channel system.
#include <string>
#include <vector>

#include "qor/cli_main.h"
#include "qor/console.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return qor::cli::run(args, qor::cli::std_console());
}
