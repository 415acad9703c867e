// The drive hub's table: at most one drive frame per shell, kept in memory
// with the link token that was current when it was written. A frame is
// handed out at most once, only against its token; a later write replaces an
// earlier one; a clear empties the slot. The daemon serves it through
// HubServer (hub_server.h); its messages are in protocol/drivehub_records.h,
// the client calls in client/.
//
// Order: every operation carries its request's arrival number
// (wire/arrival.h), and the slot keeps the number of the last operation that
// changed it. An operation that arrived before that one has no effect: a
// write is dropped (a frame never replaces one that arrived after it, nor
// refills a slot that a later take or clear emptied), a take gets nothing
// and a clear leaves the slot. A take that finds the slot empty changes
// nothing; a clear that finds it empty, or finds no slot, still records its
// number, so that no older write fills it afterwards. A caller that applies
// an operation at once, with no request in flight, leaves the number to its
// default: the next one.
//
// Memory: a slot emptied by a take or clear (or left empty by a clear) is
// kept, without its texts, only while a write that arrived before it may
// still be in flight: once a stripe holds as many emptied slots again as
// after its last pruning, those older than every request in flight are
// removed. So the table holds the slots with a frame and at most about twice
// the emptied slots that a request in flight could still hit.
//
// Room: a slot with a frame counts its key, token and frame and
// kSlotOverhead, and the slots' bytes are bounded. A frame above
// kAlwaysAdmitted is admitted, by its announced length, only while the
// slots and the room of the frames admitted before it stay within
// SlotLimits::slot_bytes (admit): one that does not fit is refused before
// its body is read. Smaller frames (every take and clear, small drives) are
// always admitted, and a small write is stored while the slots stay within
// slot_bytes + small_room, or when it replaces a frame in its slot; beyond
// that it is refused after it was read, which its client is told by the
// connection's end (platform::LocalStream::close_unread). Frames above
// kSlotKeptFrame leave SlotLimits::kept of slot_bytes to smaller ones.
//
// Threads: the hub is shared (std::shared_ptr) by its creator and every
// connection thread. The slots are spread over stripes, each a mutex and a
// map of its own, chosen by the slot's key: every operation touches one
// slot, so it takes its stripe's mutex once and no other lock (a pruning
// afterwards takes it once more, and the arrival table's locks before it),
// and requests for different shells seldom wait on each other. The mutex is
// held only to find the slot and swap its contents: keys and map nodes are
// built before it is taken, and what the slot held is freed after it is
// released. No lock is held while a stream is read or written. Nothing here
// logs or prints.
#ifndef QOR_HUB_DRIVEHUB_H_
#define QOR_HUB_DRIVEHUB_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "wire/arrival.h"
#include "wire/codec.h"

namespace qor::drivehub {

// The slot's name: owner, "/", shell id, unescaped. The table itself keys
// the two parts apart, so an owner or shell id holding a slash cannot reach
// another shell's slot.
std::string slot_key(std::string_view owner, std::string_view shell_id);

// Frames this small are always admitted: a take or a clear (two names and a
// token, well under 1 KiB), and a small drive. Larger than what a reader
// has read of a frame when it is admitted, so that a larger frame refused
// leaves bytes unread and its client sees it not taken.
inline constexpr size_t kAlwaysAdmitted = 16 * 1024;
static_assert(kAlwaysAdmitted >= codec::kReadBeforeAdmit);
// The bytes the slots keep for frames above kAlwaysAdmitted: a few shells
// with the largest drive `qor` sends (786 KB on the wire) need a few MiB;
// this holds 160 of them. Frames for shells that no one polls stop here
// rather than growing the daemon.
inline constexpr size_t kSlotBytes = size_t{128} << 20;
// Of kSlotBytes, what frames above kSlotKeptFrame may not take: a flood of
// the largest frames, whether stored or still waiting for the frame budget
// with their room taken, leaves room for the drives users send.
inline constexpr size_t kSlotKept = size_t{32} << 20;
inline constexpr size_t kSlotKeptFrame = size_t{8} << 20;
// Above kSlotBytes, kept for small frames only, so that small drives still
// go in while large ones fill the slots.
inline constexpr size_t kSmallRoom = size_t{16} << 20;
// What a slot costs besides its texts: the map node and the strings'
// headers, so that many slots of empty texts are counted too.
inline constexpr size_t kSlotOverhead = 128;

struct SlotLimits {
  size_t slot_bytes = kSlotBytes;
  size_t kept = kSlotKept;
  size_t small_room = kSmallRoom;
};

class DriveHub {
 public:
  using Seq = arrival::Seq;

  // Room taken for a frame admitted by its length, until the write it
  // carries is stored or the room is destroyed. Move-only; one thread.
  class Room {
   public:
    Room() = default;  // a small frame's: none taken
    Room(Room&& other) noexcept;
    Room& operator=(Room&& other) noexcept;
    Room(const Room&) = delete;
    Room& operator=(const Room&) = delete;
    ~Room();

   private:
    friend class DriveHub;
    Room(DriveHub* hub, size_t bytes) : hub_(hub), bytes_(bytes) {}
    DriveHub* hub_ = nullptr;
    size_t bytes_ = 0;
  };

  // What a take with a bound on its answer found.
  struct Taken {
    std::optional<std::string> frame;
    // Above 0: the frame was left in its slot, as its answer
    // (protocol's drive_result_bytes) needs this many bytes.
    size_t answer_needs = 0;
  };

  explicit DriveHub(SlotLimits limits = {}) : limits_(limits) {}  // empty
  DriveHub(const DriveHub&) = delete;
  DriveHub& operator=(const DriveHub&) = delete;

  // Stores (token, frame) in the shell's slot, replacing what it held,
  // unless an operation that arrived after `seq` changed the slot already.
  // Whether it was stored. The texts are taken, not copied.
  // A write within `room` (admit) uses it; any other is stored only
  // within the room for small frames, or in place of a frame (see Room
  // above): false, the slot untouched and `no_room` set, when it does not
  // fit.
  bool write(std::string owner, std::string shell_id, std::string token, std::string frame,
             Seq seq = arrival::next(), Room* room = nullptr, bool* no_room = nullptr);
  // Room for a frame whose body is announced as `body_bytes`: an empty Room
  // up to kAlwaysAdmitted, else room taken while it fits, else nothing.
  std::optional<Room> admit(size_t body_bytes);
  // Empties the slot, then returns its frame only when its token equals
  // `token` byte for byte: a wrong token still empties the slot. Nothing,
  // and the slot untouched, when an operation that arrived after `seq`
  // changed it already.
  std::optional<std::string> take(std::string owner, std::string shell_id, const std::string& token,
                                  Seq seq = arrival::next());
  // take, but a frame that it would hand out whose answer needs more than
  // `answer_room` bytes stays in its slot, untouched (answer_needs). The
  // size is the one counted when it was written, so the caller can take
  // that room and take again; the slot's order rules are take's.
  Taken take_if_answer_fits(std::string owner, std::string shell_id, const std::string& token,
                            size_t answer_room, Seq seq = arrival::next());
  // Empties the slot whatever its token, with the same rule of order, and
  // keeps an older write out of it even when it was already empty.
  void clear(std::string owner, std::string shell_id, Seq seq = arrival::next());

  // The slots held, with a frame or emptied; for tests and measurements.
  size_t size();
  // The bytes counted for the slots with a frame and the room taken.
  size_t bytes() const { return charged_.load(); }

 private:
  using Key = std::pair<std::string, std::string>;  // owner, shell id
  struct Slot {
    std::string token;
    std::string frame;
    bool held = false;  // a frame is there; else the slot was emptied
    Seq last = 0;       // arrival of the last operation that changed it
    size_t charge = 0;  // bytes counted while held
    size_t answer = 0;  // the bytes of the answer that hands out the frame
  };
  using Slots = std::map<Key, Slot>;
  // Emptied slots a stripe keeps before it first prunes them.
  static constexpr size_t kFirstPrune = 64;
  // Its own cache line, so that threads on different stripes do not slow
  // each other down through the hardware.
  struct alignas(64) Stripe {
    std::mutex mu;
    Slots slots;                    // guarded by mu
    size_t emptied = 0;             // slots without a frame; guarded by mu
    size_t prune_at = kFirstPrune;  // guarded by mu
  };
  static constexpr size_t kStripes = 64;

  Stripe& stripe_of(const Key& key);
  // Empties the slot of `key` if it holds a frame and nothing newer than
  // `seq` changed it; its token and frame are moved to `token` and `frame`.
  // Whether it was emptied.
  // With `want`: a frame whose token is `want` and whose answer needs more
  // than `answer_room` stays, its answer's size in `needs`.
  bool empty_slot(Key key, Seq seq, std::string& token, std::string& frame,
                  const std::string* want = nullptr, size_t answer_room = 0,
                  size_t* needs = nullptr);
  // Counts a frame of `charge` bytes in place of `old` (0: a new one), with
  // `room` or within the room for small frames; whether it fits.
  bool count_in(size_t charge, size_t old, Room* room);
  // Removes the emptied slots that no request in flight is older than.
  void prune(Stripe& stripe);

  const SlotLimits limits_;
  std::array<Stripe, kStripes> stripes_;
  // The bytes of the slots with a frame, and of the rooms taken.
  std::atomic<size_t> charged_{0};
};

}  // namespace qor::drivehub

#endif  // QOR_HUB_DRIVEHUB_H_
