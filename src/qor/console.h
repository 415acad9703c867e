// Console: where a command writes its result (standard output) and its
// diagnostics (standard error). Commands take it by reference so that tests
// can capture both streams.
//
// A diagnostic is one line "TAG: reason": an upper-case tag, a colon, one
// blank and the reason, written in one piece. Callers never pass a link
// token or key into a diagnostic.
#ifndef QOR_QOR_CONSOLE_H_
#define QOR_QOR_CONSOLE_H_

#include <string>
#include <string_view>

namespace qor::cli {

class Console {
 public:
  virtual ~Console() = default;
  // Bytes for standard output, unchanged.
  virtual void out(std::string_view bytes) = 0;
  // One whole line for standard error, without its line feed.
  virtual void err_line(std::string_view line) = 0;

  // "TAG: reason\n" on standard error. Line breaks inside the reason become
  // blanks so that the diagnostic stays one line.
  void diag(std::string_view tag, std::string_view reason);
};

// The process's own standard output and standard error.
Console& std_console();

// A console that keeps what was written (for tests).
class CapturingConsole : public Console {
 public:
  void out(std::string_view bytes) override { out_ += bytes; }
  void err_line(std::string_view line) override {
    err_ += line;
    err_ += '\n';
  }
  const std::string& stdout_text() const { return out_; }
  const std::string& stderr_text() const { return err_; }

 private:
  std::string out_;
  std::string err_;
};

}  // namespace qor::cli

#endif  // QOR_QOR_CONSOLE_H_
