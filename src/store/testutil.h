// Test-only helpers of the store's tests.
#ifndef QOR_STORE_TESTUTIL_H_
#define QOR_STORE_TESTUTIL_H_

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qor::testutil {

// A fresh folder under the system's temporary folder, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets environment variables for the life of the object, then restores them.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  void save(const std::string& name);
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Writes a whole file, failing the test on error.
void write_text(const std::filesystem::path& p, const std::string& text);
// Reads a whole file; empty when it cannot be read.
std::string read_text(const std::filesystem::path& p);

}  // namespace qor::testutil

#endif  // QOR_STORE_TESTUTIL_H_
