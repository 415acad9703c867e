// The help texts of the qor executable, made from the command table: the
// program's (every usage line), a group's (its commands' usage lines and a
// paragraph) and a command's (its usage line and its paragraphs).
#ifndef QOR_QOR_CLI_HELP_H_
#define QOR_QOR_CLI_HELP_H_

#include <string>
#include <string_view>

namespace qor::cli {

// The help text of a topic: "" for the whole program, a group ("shell") or a
// command ("shell spawn"). Unknown topics give the program's help.
std::string help_text(std::string_view topic);

}  // namespace qor::cli

#endif  // QOR_QOR_CLI_HELP_H_
