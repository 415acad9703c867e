/*
 * Windows forms of the access helpers, which work on a file's DACL. is_owner_only needs a DACL
 * that is protected from inheritance, unless under_wine() holds. It then accepts only allow
 * entries for the current user or LocalSystem, and at least one entry must be for the user.
 * make_readable_by_all puts in a DACL with a single Everyone entry and marks it unprotected, so
 * inherited entries come back. as_unprivileged only runs the function.
 */
#include "testutil/access.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>

#include <gtest/gtest.h>

#include "testutil/wine.h"

namespace qor::testutil {
namespace {

struct LocalFreer {
  // Deleter for the security descriptors these APIs hand back, which the caller must free with
  // LocalFree.
  void operator()(void* p) const { LocalFree(p); }
};

// The SID of the user this process runs as, in a buffer of its own.
std::unique_ptr<char[]> current_user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD size = 0;
  // This first call has no buffer and is expected to fail; it only stores the needed size in size.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  auto buf = std::make_unique<char[]>(size);
  const bool ok = GetTokenInformation(token, TokenUser, buf.get(), size, &size);
  CloseHandle(token);
  if (!ok) return nullptr;
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buf.get())->User.Sid;
  const DWORD len = GetLengthSid(sid);
  auto out = std::make_unique<char[]>(len);
  // The SID points into buf, which is freed when the function returns, so the SID is copied into a
  // buffer of its own length.
  CopySid(len, out.get(), sid);
  return out;
}

}  // namespace

bool is_owner_only(const std::filesystem::path& p) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    return false;
  }
  // dacl points into sd, so sd_owner must keep sd alive until the loop below is done.
  std::unique_ptr<void, LocalFreer> sd_owner(sd);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (dacl == nullptr || !GetSecurityDescriptorControl(sd, &control, &revision)) {
    return false;  // no DACL allows everyone
  }
  // An unprotected DACL inherits. Wine keeps no control flags with a file's
  // DACL: there its entries alone tell.
  if ((control & SE_DACL_PROTECTED) == 0 && !under_wine()) return false;
  const auto user = current_user_sid();
  if (!user) return false;
  char system[SECURITY_MAX_SID_SIZE];
  DWORD system_size = sizeof system;
  if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &system_size)) return false;
  bool user_allowed = false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) return false;
    const auto* header = static_cast<ACE_HEADER*>(ace);
    // Entries other than allow entries are skipped.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    if (EqualSid(sid, user.get())) {
      user_allowed = true;
    } else if (!EqualSid(sid, system)) {
      // An allow entry for any third SID, such as Everyone, means the object is not owner-only.
      return false;
    }
  }
  return user_allowed;
}

void make_readable_by_all(const std::filesystem::path& p) {
  // Everyone gets read and execute; the folder's inherited entries return.
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;GRGX;;;WD)",
                                                                   SDDL_REVISION_1, &sd, nullptr))
      << GetLastError();
  std::unique_ptr<void, LocalFreer> sd_owner(sd);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  // dacl points into sd, which sd_owner keeps alive until SetNamedSecurityInfoW has run.
  ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
  std::wstring name = p.wstring();
  ASSERT_EQ(SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, dacl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS))
      << p;
}

void as_unprivileged(const std::function<void()>& f) { f(); }

}  // namespace qor::testutil
