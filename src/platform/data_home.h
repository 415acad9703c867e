// Where a user's application data lives when nothing names it otherwise:
// the base of the home folder's fallback (store/perch.h). Constants only.
#ifndef QOR_PLATFORM_DATA_HOME_H_
#define QOR_PLATFORM_DATA_HOME_H_

#include <string_view>

namespace qor::platform {

struct DataHome {
  // A variable that names the data folder itself.
  std::string_view data_var;
  // The variable that names the user's own folder, and the two folders
  // below it where the data folder is when `data_var` names none.
  std::string_view user_var;
  std::string_view below_user[2];
  // The fatal text when neither variable is usable (its reason follows).
  std::string_view missing;
};

#ifdef _WIN32
inline constexpr DataHome kDataHome = {"LOCALAPPDATA", "USERPROFILE", {"AppData", "Local"},
                                       "LOCALAPPDATA or USERPROFILE must be set on Windows"};
#else
inline constexpr DataHome kDataHome = {"XDG_DATA_HOME", "HOME", {".local", "share"},
                                       "XDG_DATA_HOME or HOME must be set"};
#endif

}  // namespace qor::platform

#endif  // QOR_PLATFORM_DATA_HOME_H_
