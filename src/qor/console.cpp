/*
 * Connects Console to the process's own streams. StdConsole writes standard output through the
 * platform layer and remembers the first failed write. std_console() returns one function-local
 * static instance that every caller shares.
 */
#include "qor/console.h"

#include <utility>

#include "platform/diag.h"
#include "platform/stdio.h"

namespace qor::cli {
namespace {

class StdConsole : public Console {
 public:
  void out(std::string_view bytes) override {
    if (failed_) return;
    IoResult<void> written = platform::write_stdout(bytes);
    if (!written.ok()) failed_ = std::move(written).error();
  }
  std::optional<IoError> out_failure() const override { return failed_; }
  void err_line(std::string_view line) override { platform::write_diag_line(line); }

 private:
  std::optional<IoError> failed_;
};

}  // namespace

void Console::diag(std::string_view tag, std::string_view reason) {
  std::string line;
  line.reserve(tag.size() + reason.size() + 2);
  line += tag;
  line += ": ";
  // A reason "a\nb" becomes "a b", so the diagnostic never spills onto a second line.
  for (char c : reason) line += (c == '\n' || c == '\r') ? ' ' : c;
  err_line(line);
}

Console& std_console() {
  static StdConsole console;
  return console;
}

}  // namespace qor::cli
