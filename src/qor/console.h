// Console: where a command writes its result (standard output) and its
// diagnostics (standard error). Commands take it by reference so that tests
// can capture both streams.
//
// Standard output is written as it comes, unbuffered; a write that fails is
// kept (the first failure) and whatever comes after it is dropped, so that
// the command's end can tell that its result never arrived.
//
// A diagnostic is one line "TAG: reason": an upper-case tag, a colon, one
// blank and the reason, written in one piece. Callers never pass a link
// token or key into a diagnostic.
#ifndef QOR_QOR_CONSOLE_H_
#define QOR_QOR_CONSOLE_H_

#include <optional>
#include <string>
#include <string_view>

#include "common/io_error.h"

namespace qor::cli {

class Console {
 public:
  virtual ~Console() = default;
  // Bytes for standard output, unchanged.
  virtual void out(std::string_view bytes) = 0;
  // The first failure to write standard output, or nothing when every byte
  // given to out() arrived.
  virtual std::optional<IoError> out_failure() const = 0;
  // One whole line for standard error, without its line feed.
  virtual void err_line(std::string_view line) = 0;

  // "TAG: reason\n" on standard error. Line breaks inside the reason become
  // blanks so that the diagnostic stays one line.
  void diag(std::string_view tag, std::string_view reason);
};

// The process's own standard output and standard error.
Console& std_console();

// A console that keeps what was written (for tests). With `out_fails` set,
// standard output takes nothing and that is its failure.
class CapturingConsole : public Console {
 public:
  void out(std::string_view bytes) override {
    if (!out_fails) {
      out_ += bytes;
    } else if (!bytes.empty() && !failed_) {
      failed_ = out_fails;
    }
  }
  std::optional<IoError> out_failure() const override { return failed_; }
  void err_line(std::string_view line) override {
    err_ += line;
    err_ += '\n';
  }
  const std::string& stdout_text() const { return out_; }
  const std::string& stderr_text() const { return err_; }

  std::optional<IoError> out_fails;

 private:
  std::string out_;
  std::string err_;
  std::optional<IoError> failed_;
};

}  // namespace qor::cli

#endif  // QOR_QOR_CONSOLE_H_
