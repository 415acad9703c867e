// The message spool of a shell: spool.db in the shell folder, where messages
// wait until they are typed into the shell's live session, and the marker
// .has-messages that every successful enqueue leaves behind.
//
// No state in memory: each queue operation opens a connection of its own
// (configured by db::configure) and closes it before returning, so any thread
// or process may call any operation at any time; SQLite's locks and the busy
// timeout keep them consistent.
#ifndef QOR_STORE_SPOOL_H_
#define QOR_STORE_SPOOL_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "store/db.h"
#include "store/spool_error.h"

namespace qor::spool {

// One pending row.
struct SpoolMessage {
  int64_t id = 0;
  std::string from_id;
  std::string body;
  int64_t created_at = 0;  // Unix seconds

  bool operator==(const SpoolMessage&) const = default;
};

// The open flags and the statements that open() and enqueue() run, word for
// word: the raw-SQLite baseline of the spool benchmark runs the same ones.
namespace schema {
extern const int kOpenFlags;
extern const char* const kCreateMessages;
extern const char* const kAddDelivered;
extern const char* const kAddDeferred;
extern const char* const kCreateWanSeen;
// ?1 from_id, ?2 body, ?3 created_at (Unix seconds), ?4 ttl_seconds.
extern const char* const kInsertMessage;
}  // namespace schema

// Creates the shell folder when missing, opens its spool.db (read-write,
// create, URI names, no mutex), configures it and puts the schema in place.
Result<db::Connection, SpoolError> open(const std::filesystem::path& shell_dir);

// Deletes every row whose positive lifetime has run out (created_at + ttl <
// now), delivered or not.
Result<void, SpoolError> purge_expired(db::Connection& conn);

// Queues a message that never expires, then touches the marker. Both texts
// must be valid UTF-8 (kIo with kInvalidData otherwise: such a row could
// never be taken).
Result<void, SpoolError> enqueue(const std::filesystem::path& shell_dir, std::string_view from_id,
                                 std::string_view body);

// Purges expired rows, then returns the undelivered ones by ascending id,
// marking nothing. Rows whose values have the wrong type or text that is not
// valid UTF-8 are left out; a failure while stepping ends the list there.
Result<std::vector<SpoolMessage>, SpoolError> take_pending(const std::filesystem::path& shell_dir);

// The number of undelivered, unexpired rows (expired ones are not deleted).
Result<int64_t, SpoolError> count_pending(const std::filesystem::path& shell_dir);

// Marks the rows delivered in one transaction: all of them or none. Ids
// without a row change nothing. An empty list touches nothing on disk.
Result<void, SpoolError> mark_delivered(const std::filesystem::path& shell_dir,
                                        const std::vector<int64_t>& ids);

// Creates .has-messages in the shell folder, or empties it; failures ignored.
void touch_marker(const std::filesystem::path& shell_dir);

// The system clock in whole seconds since the Unix epoch. Throws
// Fatal("system clock before UNIX epoch") when the clock is set before it.
int64_t now_secs();

}  // namespace qor::spool

#endif  // QOR_STORE_SPOOL_H_
