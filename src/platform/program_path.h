// Where a program that a command names lies: the lookup a shell would do
// for the first word of a spawn template.
// Stateless; reads PATH (and on Windows PATHEXT) at each call; any thread.
#ifndef QOR_PLATFORM_PROGRAM_PATH_H_
#define QOR_PLATFORM_PROGRAM_PATH_H_

#include <optional>
#include <string>
#include <string_view>

namespace qor::platform {

// The program file `word` names: the word itself when it holds a path
// separator (POSIX "/", Windows "/", "\" or ":"); else the first match in
// the folders of PATH, an empty entry being the working folder. POSIX: an
// executable regular file of that name in folders separated by ":".
// Windows: a regular file of that name, or of that name with one of the
// extensions of PATHEXT (".COM;.EXE;.BAT;.CMD" when unset), in folders
// separated by ";". Nothing when none is found. The result is UTF-8 text.
std::optional<std::string> find_program(std::string_view word);

}  // namespace qor::platform

#endif  // QOR_PLATFORM_PROGRAM_PATH_H_
