// The manifest's `history` and `digest` tables. Which keys a strategy needs,
// and the digest's own rules, are tested by validation, not while reading.
#ifndef QOR_MANIFEST_HISTORY_H_
#define QOR_MANIFEST_HISTORY_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "manifest/table.h"

namespace qor::manifest {

enum class HistoryStrategy : uint8_t { kFetcher, kLocateNormalize, kNative };

template <>
struct EnumSpec<HistoryStrategy> {
  static constexpr std::string_view name = "HistoryStrategy";
  static constexpr std::array<std::string_view, 3> values = {"fetcher", "locate_normalize",
                                                             "native"};
};

struct History {
  HistoryStrategy strategy = HistoryStrategy::kFetcher;  // required
  std::optional<std::string> fetcher;
  std::optional<std::string> locate_template;
  std::optional<std::string> normalize_command;

  bool operator==(const History&) const = default;
};

struct Digest {
  std::string extractor;
  std::optional<std::string> source;
  std::optional<uint64_t> window_turns;    // the size type: "usize" in messages
  std::optional<uint64_t> arg_truncation;  // the size type
  std::optional<bool> sprint_collapse;     // absent, false and true all kept

  bool operator==(const Digest&) const = default;
};

const TableSpec<History>& table_spec(const History*);
const TableSpec<Digest>& table_spec(const Digest*);

}  // namespace qor::manifest

#endif  // QOR_MANIFEST_HISTORY_H_
