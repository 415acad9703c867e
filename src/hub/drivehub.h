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
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "wire/arrival.h"

namespace qor::drivehub {

// The slot's name: owner, "/", shell id, unescaped. The table itself keys
// the two parts apart, so an owner or shell id holding a slash cannot reach
// another shell's slot.
std::string slot_key(std::string_view owner, std::string_view shell_id);

class DriveHub {
 public:
  using Seq = arrival::Seq;

  DriveHub() = default;  // empty
  DriveHub(const DriveHub&) = delete;
  DriveHub& operator=(const DriveHub&) = delete;

  // Stores (token, frame) in the shell's slot, replacing what it held,
  // unless an operation that arrived after `seq` changed the slot already.
  // Whether it was stored. The texts are taken, not copied.
  bool write(std::string owner, std::string shell_id, std::string token, std::string frame,
             Seq seq = arrival::next());
  // Empties the slot, then returns its frame only when its token equals
  // `token` byte for byte: a wrong token still empties the slot. Nothing,
  // and the slot untouched, when an operation that arrived after `seq`
  // changed it already.
  std::optional<std::string> take(std::string owner, std::string shell_id, const std::string& token,
                                  Seq seq = arrival::next());
  // Empties the slot whatever its token, with the same rule of order, and
  // keeps an older write out of it even when it was already empty.
  void clear(std::string owner, std::string shell_id, Seq seq = arrival::next());

  // The slots held, with a frame or emptied; for tests and measurements.
  size_t size();

 private:
  using Key = std::pair<std::string, std::string>;  // owner, shell id
  struct Slot {
    std::string token;
    std::string frame;
    bool held = false;  // a frame is there; else the slot was emptied
    Seq last = 0;       // arrival of the last operation that changed it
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
  bool empty_slot(Key key, Seq seq, std::string& token, std::string& frame);
  // Removes the emptied slots that no request in flight is older than.
  void prune(Stripe& stripe);

  std::array<Stripe, kStripes> stripes_;
};

}  // namespace qor::drivehub

#endif  // QOR_HUB_DRIVEHUB_H_
