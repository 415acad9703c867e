// The drive hub's table: at most one drive frame per shell, kept in memory
// with the link token that was current when it was written. A frame is
// handed out at most once, only against its token; a later write replaces an
// earlier one; a clear empties the slot. The daemon serves it through
// HubServer (hub_server.h); its messages and the client calls are in client/.
//
// Threads: the hub is shared (std::shared_ptr) by its creator and every
// connection thread. The slots are spread over stripes, each a mutex and a
// map of its own, chosen by the slot's key: every operation touches one
// slot, so it takes its stripe's mutex once and no other lock, and requests
// for different shells seldom wait on each other. The mutex is held only to
// find the slot and swap its contents: keys and map nodes are built before it
// is taken, and what the slot held is freed after it is released. No lock is
// held while a stream is read or written. Nothing here logs or prints.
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

namespace qor::drivehub {

// The slot's name: owner, "/", shell id, unescaped. The table itself keys
// the two parts apart, so an owner or shell id holding a slash cannot reach
// another shell's slot.
std::string slot_key(std::string_view owner, std::string_view shell_id);

class DriveHub {
 public:
  DriveHub() = default;  // empty
  DriveHub(const DriveHub&) = delete;
  DriveHub& operator=(const DriveHub&) = delete;

  // Stores (token, frame) in the shell's slot, replacing what it held. The
  // texts are taken, not copied.
  void write(std::string owner, std::string shell_id, std::string token, std::string frame);
  // Empties the slot, then returns its frame only when its token equals
  // `token` byte for byte: a wrong token still empties the slot.
  std::optional<std::string> take(std::string owner, std::string shell_id,
                                  const std::string& token);
  // Empties the slot whatever its token.
  void clear(std::string owner, std::string shell_id);

 private:
  using Key = std::pair<std::string, std::string>;  // owner, shell id
  struct Slot {
    std::string token;
    std::string frame;
  };
  using Slots = std::map<Key, Slot>;
  // Its own cache line, so that threads on different stripes do not slow
  // each other down through the hardware.
  struct alignas(64) Stripe {
    std::mutex mu;
    Slots slots;
  };
  static constexpr size_t kStripes = 64;

  Stripe& stripe_of(const Key& key);
  // Removes the slot's node from the table, under the lock; the caller
  // frees it after.
  Slots::node_type extract(Key key);

  std::array<Stripe, kStripes> stripes_;
};

}  // namespace qor::drivehub

#endif  // QOR_HUB_DRIVEHUB_H_
