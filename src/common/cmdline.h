// Windows command lines: a program and its arguments joined into the one
// text that CreateProcessW takes, each argument quoted by the usual rule so
// that the started program's parser gives back exactly the list.
#ifndef QOR_COMMON_CMDLINE_H_
#define QOR_COMMON_CMDLINE_H_

#include <string>
#include <string_view>
#include <vector>

namespace qor {

// Whether `arg` holds a blank, a horizontal tab or a double quote. Other
// white space (a line feed) does not count.
bool needs_quoting(std::string_view arg);

// Appends `arg` to `line` in double quotes, with each run of backslashes
// doubled before a double quote (which gets one more) and before the closing
// quote, so the started program's parser gives back exactly `arg`.
void append_in_quotes(std::string& line, std::string_view arg);

// Appends `arg` to `line`: unchanged when it is not empty and needs no
// quoting; otherwise in double quotes, with each run of backslashes doubled
// before a double quote (which gets one more) and before the closing quote.
// "" for an empty argument; a"b becomes "a\"b"; C:\x y\ becomes "C:\x y\\".
void append_quoted_arg(std::string& line, std::string_view arg);

// The program, then each argument after one blank, each appended by
// append_quoted_arg.
std::string command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace qor

#endif  // QOR_COMMON_CMDLINE_H_
