/*
 * Reads back a Windows object's DACL as plain Entry values for tests to compare. of_handle and
 * of_path fetch the security descriptor and record a test failure if the call fails; read converts
 * and frees it. who and owner_and_system both yield sorted SID texts, so an ACL can be checked
 * against the owner-plus-system set with one equality.
 */
#include "platform/acl_win_testutil.h"

#include <algorithm>

#include <gtest/gtest.h>

// After windows.h, which it needs.
#include <aclapi.h>

namespace qor::platform::testacl {
namespace {

Acl read(PACL dacl, PSECURITY_DESCRIPTOR sd) {
  Acl out;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(sd, &control, &revision);
  out.is_protected = (control & SE_DACL_PROTECTED) != 0;
  // A null DACL yields no entries; the entries keep the list's order.
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    auto* header = static_cast<ACE_HEADER*>(ace);
    Entry e;
    e.type = header->AceType;
    e.flags = header->AceFlags;
    // Only access-allowed entries get a mask and a SID; the others keep mask 0 and an empty `who`.
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      e.mask = allowed->Mask;
      const auto* sid = reinterpret_cast<const unsigned char*>(&allowed->SidStart);
      e.who =
          win32::sid_text(win32::Sid(sid, sid + ::GetLengthSid(const_cast<unsigned char*>(sid))));
    }
    out.entries.push_back(e);
  }
  ::LocalFree(sd);
  return out;
}

}  // namespace

Acl of_handle(HANDLE handle) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD r = ::GetSecurityInfo(handle, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, &dacl, nullptr, &sd);
  EXPECT_EQ(r, static_cast<DWORD>(ERROR_SUCCESS)) << win32::error_text(r);
  return read(dacl, sd);
}

Acl of_path(const std::wstring& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD r = ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                          nullptr, nullptr, &dacl, nullptr, &sd);
  EXPECT_EQ(r, static_cast<DWORD>(ERROR_SUCCESS)) << win32::error_text(r);
  return read(dacl, sd);
}

std::vector<std::string> owner_and_system() {
  // S-1-5-18 is the well-known SID of the local system account.
  std::vector<std::string> out = {win32::sid_text(win32::current_user().value()), "S-1-5-18"};
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> who(const Acl& acl) {
  std::vector<std::string> out;
  for (const Entry& e : acl.entries) out.push_back(e.who);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace qor::platform::testacl
