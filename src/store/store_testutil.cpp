/*
 * Helpers for the store's tests: a temporary folder that gives owner access back before it removes
 * its tree, an environment guard, and whole-file write and read helpers. ScopedEnv's set and unset
 * both go through save, so the destructor restores the value each variable had before its first
 * change.
 */
#include "store/testutil.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/env.h"

namespace qor::testutil {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qor-store-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX inside tmpl's own buffer, so path_ takes the name it
  // chose.
  if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore access a test may have taken away, so that removal can go through.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink()) {
      // Adds owner read, write and execute and keeps the other bits. Links are skipped so that a
      // link's target outside the tree is left alone.
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  // Errors go into ec, so the destructor never throws.
  std::filesystem::remove_all(path_, ec);
}

void ScopedEnv::save(const std::string& name) {
  for (const auto& s : saved_) {
    // Only the first save of a name counts, so setting the same variable twice still restores the
    // value it had at the start.
    if (s.first == name) return;
  }
  saved_.emplace_back(name, platform::get_env(name));
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
  save(name);
  platform::set_env(name, value);
}

void ScopedEnv::unset(const std::string& name) {
  save(name);
  platform::unset_env(name);
}

ScopedEnv::~ScopedEnv() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      platform::set_env(it->first, *it->second);
    } else {
      platform::unset_env(it->first);
    }
  }
}

void write_text(const std::filesystem::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << text;
  // f.good() after the write catches a failed open as well as a failed write. ASSERT_TRUE returns
  // from this void function when it fails.
  ASSERT_TRUE(f.good()) << "cannot write " << p;
}

std::string read_text(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  // A file that could not be opened streams nothing, which gives an empty string.
  s << f.rdbuf();
  return s.str();
}

}  // namespace qor::testutil
