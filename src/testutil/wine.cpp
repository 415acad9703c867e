/*
 * Detects Wine by asking the loaded ntdll for a wine_get_version export, and turns a positive
 * answer into the reason a process-tree test is skipped.
 */
#include "testutil/wine.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qor::testutil {

bool under_wine() {
#ifdef _WIN32
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

std::optional<std::string> no_tree_kill() {
  if (under_wine()) return "Wine's taskkill has no /T to end a process tree";
  return std::nullopt;
}

}  // namespace qor::testutil
