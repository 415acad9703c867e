// The link token of a shell: the secret with which its adapter binds the
// shell and polls its drive frames. It lives only in the shell folder's
// `link.token` (readable by the owner alone) and on the shell program's
// command line; it is never printed. The lifecycle reads it with
// load_link_token, which tells a token that cannot be read from none; the
// link break and the scenario read it with shellhost::read_link_token, to
// which both are none.
#ifndef QOR_LINK_LINK_TOKEN_H_
#define QOR_LINK_LINK_TOKEN_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/io_error.h"
#include "common/result.h"

namespace qor::link {

// 32 random bytes from the system's generator as 64 lowercase hex digits. The
// error is a one-line reason.
Result<std::string, std::string> new_link_token();

// Replaces `link.token` atomically with a file readable by its owner only.
IoResult<void> write_link_token(const std::filesystem::path& shell_dir, std::string_view token);

// The link token of `shell_dir`: the text of its link.token trimmed of white
// space. Nothing when the file is missing, or its text is not UTF-8 or empty
// once trimmed: the shell holds no token. A file that exists but cannot be
// read (no permission; a folder, FIFO or device in its place; more bytes
// than a token with white space around it) is an error naming the file,
// given at once: nothing waits on the file. The one reader of link.token.
IoResult<std::optional<std::string>> load_link_token(const std::filesystem::path& shell_dir);

// Token comparison whose time does not depend on where the texts differ.
bool same_token(std::string_view a, std::string_view b);

}  // namespace qor::link

namespace qor::shellhost {

// load_link_token, with a token that cannot be read taken for none: nothing
// when the file is missing, unreadable, not UTF-8 or holds only white space.
std::optional<std::string> read_link_token(const std::filesystem::path& shell_dir);

}  // namespace qor::shellhost

#endif  // QOR_LINK_LINK_TOKEN_H_
