// The qor executable's entry: parses the arguments and runs one command.
#ifndef QOR_QOR_CLI_MAIN_H_
#define QOR_QOR_CLI_MAIN_H_

#include <string>
#include <vector>

#include "qor/console.h"

namespace qor::cli {

// Runs the command that `args` (without the program name) names and returns
// the exit status: 0 done, 1 refused or failed, 2 usage error. Nothing
// escapes: an unexpected exception becomes a FATAL diagnostic and status 1.
// Output that did not reach standard output makes a done command fail: an
// OUTPUT_FAILED diagnostic with the system's reason, and status 1.
int run(const std::vector<std::string>& args, Console& console);

}  // namespace qor::cli

#endif  // QOR_QOR_CLI_MAIN_H_
