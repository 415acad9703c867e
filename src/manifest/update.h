// The manifest's `update` table. Registration picks its record mode from
// `avenue`; validation tests which keys each avenue needs.
#ifndef QOR_MANIFEST_UPDATE_H_
#define QOR_MANIFEST_UPDATE_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "manifest/table.h"

namespace qor::manifest {

enum class UpdateAvenue : uint8_t { kDelegated, kFilePull, kGhRelease };

template <>
struct EnumSpec<UpdateAvenue> {
  static constexpr std::string_view name = "UpdateAvenue";
  static constexpr std::array<std::string_view, 3> values = {"delegated", "file_pull",
                                                             "gh_release"};
};

struct Update {
  UpdateAvenue avenue = UpdateAvenue::kDelegated;  // required
  std::optional<std::string> command;
  std::optional<std::string> repo;
  std::optional<std::string> path_regex;
  std::optional<std::string> asset;
  std::optional<std::string> signing_key;
  bool self_verifies = false;
  bool version_check = false;
  std::optional<std::string> uninstall;

  bool operator==(const Update&) const = default;
};

const TableSpec<Update>& table_spec(const Update*);

}  // namespace qor::manifest

#endif  // QOR_MANIFEST_UPDATE_H_
