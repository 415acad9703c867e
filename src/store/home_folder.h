// Whether the resolved home folder can hold the store, asked once where a
// program starts, before anything is read or written in it. A home folder
// that is not there yet is fine: the first command that writes creates it
// and the folders above it. And, for a look inside it that failed, which of
// its folders could not be entered. Reads the disk on the caller's thread;
// no state.
#ifndef QOR_STORE_HOME_FOLDER_H_
#define QOR_STORE_HOME_FOLDER_H_

#include <optional>
#include <string>
#include <system_error>

#include "common/io_error.h"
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

// The first folder from `top` down to `dir` (both included; `dir` lies in
// `top`) that is there but may not be entered, as an error naming it: "the
// folder "/h/owlery" cannot be entered: <reason>" (kPermissionDenied, or
// kOther for another reason). Nothing when each one may be entered, or when
// the walk meets one that is not there (is_missing: nothing, a file, or a
// name that no file can have, at its path): a name looked up below it is
// then simply missing. Asked after a look below `top` failed for another
// reason than a missing name, to say where.
std::optional<IoError> unenterable_folder(const Path& top, const Path& dir);

// Why the folder `dir` (in `top`) could not be listed, its listing having
// failed with `ec`: the folder from `top` down that cannot be entered, else
// "the folder "<dir>" cannot be listed: <reason>".
IoError unlistable_folder(const Path& top, const Path& dir, const std::error_code& ec);

// Whether a look at `path` failed with `ec` because nothing is there: no such name, a
// file where a folder on the way should be, or a name that no file can have
// (platform::is_impossible_name: too long, or refused by Windows). The one
// decision of "missing" for every look below the home folder, so that such a
// name is unknown like any name no record holds, never a folder that cannot
// be entered.
bool is_missing(const Path& path, const std::error_code& ec);

}  // namespace qor::perch

#endif  // QOR_STORE_HOME_FOLDER_H_
