// The access list of a Windows object, read back for tests that check who
// may open what the platform created.
#ifndef QOR_PLATFORM_ACL_WIN_TESTUTIL_H_
#define QOR_PLATFORM_ACL_WIN_TESTUTIL_H_

#include <string>
#include <vector>

#include "platform/win32.h"

namespace qor::platform::testacl {

struct Entry {
  int type = -1;  // ACCESS_ALLOWED_ACE_TYPE, ...
  unsigned flags = 0;
  ACCESS_MASK mask = 0;
  std::string who;  // the SID's text form
};

struct Acl {
  bool is_protected = false;  // entries from above are not inherited
  std::vector<Entry> entries;
};

// The DACL of the object behind `handle` (which needs READ_CONTROL).
Acl of_handle(HANDLE handle);
// The DACL of a file or folder.
Acl of_path(const std::wstring& path);

// The SID texts of the current user and the system account, sorted.
std::vector<std::string> owner_and_system();
// The SID texts of the entries, sorted.
std::vector<std::string> who(const Acl& acl);

}  // namespace qor::platform::testacl

#endif  // QOR_PLATFORM_ACL_WIN_TESTUTIL_H_
