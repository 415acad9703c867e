/*
 * Builds a random six-character name from kChars under GetTempPathW's folder and creates it with
 * owner-only security, trying again while the name is taken.
 */
#include "platform/temp_dir.h"

#include <random>

#include "platform/win32.h"

namespace qor::platform {

IoResult<TempDir> TempDir::create(const std::string& prefix) {
  wchar_t base[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
  if (n == 0 || n > MAX_PATH) return err(win32::last_error("find the temporary folder"));
  auto security = win32::OwnerOnlySecurity::create(win32::OwnerOnlySecurity::Inherit::kToContents);
  if (!security) return err(std::move(security).error());

  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  // sizeof kChars is 37 with the closing zero, so indexes 0 to 35 cover the 36 letters and digits.
  std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
  DWORD code = ERROR_ALREADY_EXISTS;
  // code starts as ERROR_ALREADY_EXISTS so the first attempt runs; any other failure ends the loop
  // at once, and 100 taken names report already exists.
  for (int attempt = 0; attempt < 100 && code == ERROR_ALREADY_EXISTS; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 6; ++i) name += kChars[pick(random)];
    std::filesystem::path path = std::filesystem::path(base) / win32::wide(name);
    if (::CreateDirectoryW(path.c_str(), security->attributes())) return TempDir(std::move(path));
    code = ::GetLastError();
  }
  return err(win32::error(code, "create temporary folder in " + win32::narrow(base)));
}

}  // namespace qor::platform
