// The well-behaved drive client of the load checks: it writes and takes on a
// few slots through the real client calls and checks every answer against
// what it wrote. round() belongs to one thread; the counts may be read from
// any.
#ifndef QOR_TESTS_LOAD_GOOD_CLIENT_H_
#define QOR_TESTS_LOAD_GOOD_CLIENT_H_

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "client/drivehub_client.h"

namespace qor::load {

class GoodClient {
 public:
  explicit GoodClient(std::string name) : name_(std::move(name)) {}

  void round() {
    const uint64_t k = rounds_++;
    const std::string shell = "shell-" + std::to_string(k % 4);
    const std::string token = "token-" + std::to_string(k);
    const std::string frame = "x=" + std::to_string(k) + std::string(k % 300, '.');
    if (!drivehub::send_drive_write(name_, "load-owl", shell, token, frame)) {
      ++wrong_;
      return;
    }
    if (k % 5 == 0) {
      // A wrong token gets nothing and still empties the slot.
      expect(shell, "other-" + token, std::nullopt);
      expect(shell, token, std::nullopt);
    } else {
      expect(shell, token, frame);
      expect(shell, token, std::nullopt);
    }
  }

  uint64_t answers() const { return answers_; }
  uint64_t wrong() const { return wrong_; }

 private:
  void expect(const std::string& shell, const std::string& token,
              const std::optional<std::string>& want) {
    auto got = drivehub::send_drive_take(name_, "load-owl", shell, token);
    ++answers_;
    if (!got || *got != want) ++wrong_;
  }

  std::string name_;
  uint64_t rounds_ = 0;
  std::atomic<uint64_t> answers_{0};
  std::atomic<uint64_t> wrong_{0};
};

}  // namespace qor::load

#endif  // QOR_TESTS_LOAD_GOOD_CLIENT_H_
