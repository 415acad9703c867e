/*
 * Implements the registry test helpers: a uniquely named temporary folder, binary whole-file
 * writes and reads, and a snapshot of a tree. A failed write throws, while a failed read only
 * fails the current test.
 */
#include "runtime/registry_testutil.h"

#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

namespace qor::registry::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device rd;
  // Retries with new random names until create_directory reports that it made the folder; it
  // returns false when the name is already taken.
  for (;;) {
    path_ = fs::temp_directory_path() / ("qor-registry-" + std::to_string(rd()));
    if (fs::create_directory(path_)) return;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps the destructor from throwing when removal fails.
  fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = it->path().lexically_relative(root).string();
    // The link test comes first because is_directory follows links, which would show a linked
    // folder as "<dir>".
    if (it->is_symlink()) {
      out[rel] = "<link>";
    } else if (it->is_directory()) {
      out[rel] = "<dir>";
    } else {
      out[rel] = read_file(it->path());
    }
  }
  return out;
}

}  // namespace qor::registry::testing
