// Whether the resolved home folder can hold the store, asked once where a
// program starts, before anything is read or written in it. A home folder
// that is not there yet is fine: the first command that writes creates it
// and the folders above it. Reads the disk on the caller's thread; no state.
#ifndef QOR_STORE_HOME_FOLDER_H_
#define QOR_STORE_HOME_FOLDER_H_

#include <optional>
#include <string>

#include "store/perch.h"

namespace qor::perch {

// Nothing when `home.dir` is a folder (links followed) that this process
// may enter, or can be created; otherwise why not, naming it: "the home
// folder "/x" is not a folder", "the home folder "/x" cannot be entered:
// <reason>" for a folder that may not be searched, or "the home folder "/x"
// cannot be reached: <reason>" for a path longer than the system allows, one
// with a file where a folder above it should be, or one behind a folder that
// may not be searched.
std::optional<std::string> home_unusable(const Home& home);

}  // namespace qor::perch

#endif  // QOR_STORE_HOME_FOLDER_H_
