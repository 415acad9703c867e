#include "platform/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/env.h"

namespace qor::platform {

IoResult<TempDir> TempDir::create(const std::string& prefix) {
  std::string base = get_env("TMPDIR").value_or("");
  if (base.empty()) base = "/tmp";
  std::string pattern = (std::filesystem::path(base) / (prefix + "XXXXXX")).string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) {
    return err(IoError::from_errno(errno, "create temporary folder in " + base));
  }
  return TempDir(std::filesystem::path(buf.data()));
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempDir::~TempDir() { release(); }

void TempDir::release() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  path_.clear();
}

}  // namespace qor::platform
