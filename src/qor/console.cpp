#include "qor/console.h"

#include "platform/diag.h"
#include "platform/stdio.h"

namespace qor::cli {
namespace {

class StdConsole : public Console {
 public:
  void out(std::string_view bytes) override { platform::write_stdout(bytes); }
  void err_line(std::string_view line) override { platform::write_diag_line(line); }
};

}  // namespace

void Console::diag(std::string_view tag, std::string_view reason) {
  std::string line;
  line.reserve(tag.size() + reason.size() + 2);
  line += tag;
  line += ": ";
  for (char c : reason) line += (c == '\n' || c == '\r') ? ' ' : c;
  err_line(line);
}

Console& std_console() {
  static StdConsole console;
  return console;
}

}  // namespace qor::cli
