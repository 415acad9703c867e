// The manifest's `shell` table: how a shell adapter's shells are started,
// closed and gated. Read and written through the table layer (table.h).
//
// The shell host reads pre_close, command_receipt, close_timeout_ms and
// ephemeral; validation reads tunnel and capabilities; the profile overlay
// compares the two consent floors, require_approval and over_cap, by
// strictness(). Everything else is carried unchanged.
#ifndef QOR_MANIFEST_SHELL_H_
#define QOR_MANIFEST_SHELL_H_

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/table.h"

namespace qor::manifest {

// The shell's broadcast scope.
enum class Broadcast : uint8_t { kSubnet, kSameNode, kNone };
// How the shell takes in commands; kStdin makes the link break deliver
// pending spool rows after the close notice.
enum class CommandReceipt : uint8_t { kHttp, kStdin, kRelay };
// A consent floor for approvals; strictness grows with the value.
enum class ShellApproval : uint8_t { kNone, kRemembered, kAlways };
// The consent floor for going over max_instances_per_owner. Reject, the
// default, is the stricter: strictness runs against the declaration order.
enum class OverCap : uint8_t { kReject, kApprove };

template <>
struct EnumSpec<Broadcast> {
  static constexpr std::string_view name = "Broadcast";
  static constexpr std::array<std::string_view, 3> values = {"subnet", "same-node", "none"};
};
template <>
struct EnumSpec<CommandReceipt> {
  static constexpr std::string_view name = "CommandReceipt";
  static constexpr std::array<std::string_view, 3> values = {"http", "stdin", "relay"};
};
template <>
struct EnumSpec<ShellApproval> {
  static constexpr std::string_view name = "ShellApproval";
  static constexpr std::array<std::string_view, 3> values = {"none", "remembered", "always"};
};
template <>
struct EnumSpec<OverCap> {
  static constexpr std::string_view name = "OverCap";
  static constexpr std::array<std::string_view, 2> values = {"reject", "approve"};
};

// Defaults, and the skip tests of the keys that hold them.
inline bool is_default(ShellApproval a) { return a == ShellApproval::kNone; }
inline bool is_default(OverCap o) { return o == OverCap::kReject; }

// Rank of a consent floor: a higher rank is stricter.
// none 0 < remembered 1 < always 2; approve 0 < reject 1.
int strictness(ShellApproval a);
int strictness(OverCap o);

// The names messages print: "None", "Remembered", "Always"; "Reject", "Approve".
std::string_view debug_name(ShellApproval a);
std::string_view debug_name(OverCap o);

struct ShellCapability {
  std::vector<std::string> args;
  ShellApproval require_approval = ShellApproval::kNone;
  std::optional<std::string> class_key;  // an empty text is present

  bool operator==(const ShellCapability&) const = default;
};

struct Sensory {
  std::vector<std::string> types;

  bool is_empty() const { return types.empty(); }
  bool operator==(const Sensory&) const = default;
};

struct Drive {
  std::vector<std::string> types;

  bool is_empty() const { return types.empty(); }
  bool operator==(const Drive&) const = default;
};

struct Tunnel {
  bool enable = false;
  std::optional<std::string> protocol;  // an opaque label; an empty text is present

  bool is_default() const { return !enable && !protocol.has_value(); }
  bool operator==(const Tunnel&) const = default;
};

struct Shell {
  std::string spawn;  // the spawn template, opaque here; the only required key
  bool ephemeral = false;
  std::optional<Broadcast> broadcast;
  std::optional<CommandReceipt> command_receipt;
  std::optional<std::string> pre_close;
  std::optional<uint64_t> close_timeout_ms;  // absent counts as 0; a present 0 is kept
  bool persistent = false;
  std::optional<std::string> wake_command;
  bool can_shutdown = false;
  ShellApproval require_approval = ShellApproval::kNone;
  std::optional<uint32_t> max_instances_per_owner;
  OverCap over_cap = OverCap::kReject;
  std::map<std::string, ShellCapability> capabilities;  // byte order of the name
  Sensory sensory;
  Drive drive;
  Tunnel tunnel;

  bool operator==(const Shell&) const = default;
};

const TableSpec<ShellCapability>& table_spec(const ShellCapability*);
const TableSpec<Sensory>& table_spec(const Sensory*);
const TableSpec<Drive>& table_spec(const Drive*);
const TableSpec<Tunnel>& table_spec(const Tunnel*);
const TableSpec<Shell>& table_spec(const Shell*);

}  // namespace qor::manifest

#endif  // QOR_MANIFEST_SHELL_H_
