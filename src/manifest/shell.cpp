/*
 * Implements the ranking and message names of the two consent floors, and declares the key lists
 * the table layer uses to read and write Shell and its nested tables. Each table_spec returns a
 * function-local static built on the first call. The order of keys in a list is the order the
 * positional array form fills fields, as ['x', true] giving spawn then ephemeral shows. Defaulted
 * keys marked Skip::kWhenDefault are left out on write when at their default; ephemeral,
 * persistent, can_shutdown and enable are written even when false.
 */
#include "manifest/shell.h"

namespace qor::manifest {

// The declared values 0, 1, 2 already run from laxest to strictest, so the cast itself is the
// rank.
int strictness(ShellApproval a) { return static_cast<int>(a); }

// OverCap runs the other way: kReject is declared as 0 but must rank 1, so a plain cast would
// invert the comparison.
int strictness(OverCap o) { return o == OverCap::kReject ? 1 : 0; }

std::string_view debug_name(ShellApproval a) {
  switch (a) {
    case ShellApproval::kNone: return "None";
    case ShellApproval::kRemembered: return "Remembered";
    case ShellApproval::kAlways: return "Always";
  }
  // Only a value outside the three enumerators reaches here, and it prints as None.
  return "None";
}

std::string_view debug_name(OverCap o) { return o == OverCap::kReject ? "Reject" : "Approve"; }

const TableSpec<ShellCapability>& table_spec(const ShellCapability*) {
  static const TableSpec<ShellCapability> decl{
      "ShellCapability",
      {
          defaulted_key("args", &ShellCapability::args, Skip::kWhenDefault),
          defaulted_key("require_approval", &ShellCapability::require_approval, Skip::kWhenDefault),
          optional_key("class_key", &ShellCapability::class_key),
      }};
  return decl;
}

const TableSpec<Sensory>& table_spec(const Sensory*) {
  static const TableSpec<Sensory> decl{
      "Sensory",
      {
          defaulted_key("types", &Sensory::types, Skip::kWhenDefault),
      }};
  return decl;
}

const TableSpec<Drive>& table_spec(const Drive*) {
  static const TableSpec<Drive> decl{"Drive",
                                     {
                                         defaulted_key("types", &Drive::types, Skip::kWhenDefault),
                                     }};
  return decl;
}

const TableSpec<Tunnel>& table_spec(const Tunnel*) {
  static const TableSpec<Tunnel> decl{"Tunnel",
                                      {
                                          defaulted_key("enable", &Tunnel::enable),
                                          optional_key("protocol", &Tunnel::protocol),
                                      }};
  return decl;
}

// The nested tables are skipped when empty or default. So a shell with only spawn set writes just
// can_shutdown, ephemeral, persistent and spawn.
const TableSpec<Shell>& table_spec(const Shell*) {
  static const TableSpec<Shell> decl{
      "Shell",
      {
          required_key("spawn", &Shell::spawn),
          defaulted_key("ephemeral", &Shell::ephemeral),
          optional_key("broadcast", &Shell::broadcast),
          optional_key("command_receipt", &Shell::command_receipt),
          optional_key("pre_close", &Shell::pre_close),
          optional_key("close_timeout_ms", &Shell::close_timeout_ms),
          defaulted_key("persistent", &Shell::persistent),
          optional_key("wake_command", &Shell::wake_command),
          defaulted_key("can_shutdown", &Shell::can_shutdown),
          defaulted_key("require_approval", &Shell::require_approval, Skip::kWhenDefault),
          optional_key("max_instances_per_owner", &Shell::max_instances_per_owner),
          defaulted_key("over_cap", &Shell::over_cap, Skip::kWhenDefault),
          defaulted_key("capabilities", &Shell::capabilities, Skip::kWhenDefault),
          defaulted_key("sensory", &Shell::sensory, Skip::kWhenDefault),
          defaulted_key("drive", &Shell::drive, Skip::kWhenDefault),
          defaulted_key("tunnel", &Shell::tunnel, Skip::kWhenDefault),
      }};
  return decl;
}

}  // namespace qor::manifest
