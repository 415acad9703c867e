// A seam through which tests make the file layer (platform/file.h) fail as a
// full disk, a failing device, a refusal or a spent quota would, at a chosen
// call. Every file call of the layer asks take() first; while nothing is
// armed that is one relaxed atomic load. Only test code arms it: no build
// reads fault instructions from anywhere else. Faults apply to every thread
// of the process; arm and disarm from one thread at a time.
#ifndef QOR_PLATFORM_FILE_FAULT_H_
#define QOR_PLATFORM_FILE_FAULT_H_

#include <filesystem>
#include <optional>
#include <string>

namespace qor::platform::fault {

// The calls that can fail: creating or opening a file for writing, a write,
// handing the written bytes on (the close of a file we wrote, where a
// delayed write error shows), a rename, giving a file a (second) name.
enum class Call { kCreate, kWrite, kFlush, kRename, kLink };

// POSIX ENOSPC, EIO, EACCES, EDQUOT; Windows ERROR_DISK_FULL,
// ERROR_IO_DEVICE, ERROR_ACCESS_DENIED, ERROR_DISK_QUOTA_EXCEEDED.
enum class Kind { kNoSpace, kIo, kAccess, kQuota };

struct Plan {
  Call call = Call::kWrite;
  Kind kind = Kind::kIo;
  // Only calls on a path whose text contains this fail (for a rename or a
  // link, the path of the name given); empty: any path.
  std::string path_part;
  // The first matching call that fails, counting from 1 since arm(); it and
  // every later matching call fail.
  int nth = 1;
};

// Replaces the armed plan, if any, and starts counting afresh.
void arm(Plan plan);
void disarm();
// How many calls the armed plan has failed so far.
int failed_calls();

// For the file layer: the fault that `call` on `path` must report, if any.
std::optional<Kind> take(Call call, const std::filesystem::path& path);

// The platform's own error code of `kind` (errno, or a Windows error code).
int os_code(Kind kind);

// Arms `plan` for its own lifetime.
class Scoped {
 public:
  explicit Scoped(Plan plan) { arm(std::move(plan)); }
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;
  ~Scoped() { disarm(); }
};

}  // namespace qor::platform::fault

#endif  // QOR_PLATFORM_FILE_FAULT_H_
