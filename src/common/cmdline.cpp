/*
 * Builds a command line. Each argument is appended bare when it is non-empty and holds no blank,
 * tab or quote. Otherwise it goes in quotes, with a run of backslashes doubled only where a quote
 * follows.
 */
#include "common/cmdline.h"

namespace qor {

bool needs_quoting(std::string_view arg) {
  return arg.find_first_of(" \t\"") != std::string_view::npos;
}

void append_in_quotes(std::string& line, std::string_view arg) {
  line += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else if (c == '"') {
      line.append(2 * backslashes + 1, '\\');
      line += '"';
      backslashes = 0;
    } else {
      line.append(backslashes, '\\');
      line += c;
      backslashes = 0;
    }
  }
  line.append(2 * backslashes, '\\');
  line += '"';
}

void append_quoted_arg(std::string& line, std::string_view arg) {
  if (!arg.empty() && !needs_quoting(arg)) {
    line += arg;
    return;
  }
  append_in_quotes(line, arg);
}

std::string command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string line;
  append_quoted_arg(line, program);
  for (const std::string& a : args) {
    line += ' ';
    append_quoted_arg(line, a);
  }
  return line;
}

}  // namespace qor
