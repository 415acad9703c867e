// Test helpers of the registry and profile tests: a private temporary folder
// and small file writers.
#ifndef QOR_RUNTIME_REGISTRY_TESTUTIL_H_
#define QOR_RUNTIME_REGISTRY_TESTUTIL_H_

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace qor::registry::testing {

// A fresh folder below the system's temporary folder, removed with everything
// in it when the object goes.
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

// Writes `bytes` to `path`, creating its parent folders.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// The file's bytes; fails the test when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Every path below `root` (folders and files, links not followed), relative to
// root, with each file's bytes ("<dir>" for folders, "<link>" for links).
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

}  // namespace qor::registry::testing

#endif  // QOR_RUNTIME_REGISTRY_TESTUTIL_H_
