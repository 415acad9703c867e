#include "registry/registry_files.h"

#include "common/path_text.h"
#include "common/text.h"
#include "platform/file.h"

namespace qor::registry {
namespace fs = std::filesystem;

namespace {

std::string shown(const fs::path& p) { return path_text(p); }

// `canonical_path` (already canonical) lies in `canonical_root` or is it.
bool canonical_inside(const fs::path& canonical_root, const fs::path& canonical_path) {
  const fs::path rel = canonical_path.lexically_relative(canonical_root);
  return !rel.empty() && *rel.begin() != "..";
}

IoResult<void> copy_tree(const fs::path& root, const fs::path& src, const fs::path& dst) {
  if (IoResult<void> made = platform::create_dirs(dst); !made) return made;
  std::error_code ec;
  fs::directory_iterator it(src, ec);
  if (ec) return err(io_error_from(ec, "list " + shown(src)));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const fs::path from = it->path();
    const fs::path to = dst / from.filename();
    const fs::file_status own = it->symlink_status(ec);
    if (ec) return err(io_error_from(ec, "read type of " + shown(from)));
    if (fs::is_directory(own)) {
      if (auto r = copy_tree(root, from, to); !r) return r;
      continue;
    }
    if (fs::is_symlink(own)) {
      // The file copy below follows the link: only let it read inside root.
      const fs::path target = fs::canonical(from, ec);
      if (ec || !canonical_inside(root, target)) {
        return err(IoError(IoKind::kInvalidData,
                           shown(from) + ": symbolic link leads outside the strings folder"));
      }
    }
    // Only regular files are copied; a FIFO would hold the copy up for ever
    // and a device would never end. They are refused before they are opened.
    const fs::file_status led_to = fs::is_symlink(own) ? it->status(ec) : own;
    if (ec) return err(io_error_from(ec, "read type of " + shown(from)));
    if (!fs::is_regular_file(led_to)) {
      return err(IoError(IoKind::kInvalidData,
                         shown(from) + ": neither a regular file nor a folder; not copied"));
    }
    // An earlier copy is replaced: removed first, so that the copy is a new
    // file with the registry's own access, not the source's.
    if (fs::remove(to, ec); ec) return err(io_error_from(ec, "replace " + shown(to)));
    IoResult<std::string> bytes = platform::read_file(from, kStringsFileMaxBytes);
    if (!bytes) return err(std::move(bytes).error());
    if (IoResult<void> w = platform::write_file(to, *bytes); !w) return w;
  }
  if (ec) return err(io_error_from(ec, "list " + shown(src)));
  return {};
}

}  // namespace

IoError io_error_from(const std::error_code& ec, std::string_view what) {
  std::string msg(what);
  msg += ": ";
  msg += ec.message();
  const bool os =
      ec.category() == std::generic_category() || ec.category() == std::system_category();
  return IoError(os ? IoError::kind_of_errno(ec.value()) : IoKind::kOther, std::move(msg));
}

IoResult<std::string> read_text_file(const fs::path& path, std::size_t max_bytes) {
  auto text = platform::read_file(path, max_bytes);
  if (!text.ok()) return text;
  if (!is_valid_utf8(text.value())) {
    return err(IoError(IoKind::kInvalidData, shown(path) + ": stream did not contain valid UTF-8"));
  }
  return text;
}

IoResult<void> copy_dir_recursive(const fs::path& src, const fs::path& dst) {
  std::error_code ec;
  const fs::path root = fs::canonical(src, ec);
  if (ec) return err(io_error_from(ec, "list " + shown(src)));
  return copy_tree(root, src, dst);
}

bool stays_inside(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  const fs::path r = fs::canonical(root, ec);
  if (ec) return false;
  const fs::path p = fs::canonical(path, ec);
  if (ec) return false;
  return canonical_inside(r, p);
}

}  // namespace qor::registry
