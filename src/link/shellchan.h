// Messages for a shell: the signed close notice, queueing a message in the
// shell's spool, and delivering the pending spool rows into the shell's live
// broker session by typing each as one line of input.
//
// Everything runs on the caller's thread, keeps nothing between calls and
// starts no thread (the daemon start may start a detached process). The
// delivery blocks without limit while it waits for the broker. Nothing is
// printed; errors are one line of text naming the failed step.
#ifndef QOR_LINK_SHELLCHAN_H_
#define QOR_LINK_SHELLCHAN_H_

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"
#include "store/perch.h"

namespace qor::daemon {
struct Host;
}  // namespace qor::daemon

namespace qor::shellchan {

// The close notice's event line: type "shell_close", one attribute
// from=<owner>, and `text` as its body.
std::string shell_close_event(std::string_view owner, std::string_view text);

// The HMAC-SHA-256 of `message` under `key` in lowercase hexadecimal, one
// blank, then `message`. No line break.
std::string signed_line(const std::array<unsigned char, 32>& key, std::string_view message);

// Queues `body` in the spool of the shell, with the empty sender id.
// Error: "spool: <spool error>".
Result<void, std::string> spool_message(const perch::ShellFolder& shell, std::string_view body);

// "<owner>/shells/<shell id>": how the broker names the shell's session.
std::string shell_endpoint(std::string_view owner, std::string_view shell_id);

// Makes sure a daemon runs ("daemon start: <error>" otherwise), then
// deliver_via_broker on the broker socket of `home`.
Result<uint64_t, std::string> deliver_pending(const perch::Home& home,
                                              const perch::ShellFolder& shell);
// The same with the daemon start's outside world given (tests); the home is
// the host's.
Result<uint64_t, std::string> deliver_pending(const daemon::Host& host,
                                              const perch::ShellFolder& shell);

// Types the shell's pending rows, in id order, into the first broker
// session whose endpoint is shell_endpoint(owner, shell_id), one row at a
// time: each is sent with its id as operation id and marked delivered once
// the broker confirms that id. Returns the number of rows delivered; no
// rows: 0 without contacting the broker. Errors name the step: "peek spool",
// "broker connect", "sessions", "no broker session for <endpoint> (shell
// offline?)", "attach", "send row <id>", "read", "shell binary exited
// mid-delivery", "broker error", "mark delivered". A row not confirmed and
// marked stays pending and is sent again by a later delivery.
Result<uint64_t, std::string> deliver_via_broker(const std::string& broker_socket,
                                                 const perch::ShellFolder& shell);

}  // namespace qor::shellchan

#endif  // QOR_LINK_SHELLCHAN_H_
