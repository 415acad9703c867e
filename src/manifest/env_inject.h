// The manifest's `env` (a map of EnvVar by variable name) and `inject`
// tables. Validation requires a value for every inject-direction variable.
#ifndef QOR_MANIFEST_ENV_INJECT_H_
#define QOR_MANIFEST_ENV_INJECT_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/table.h"

namespace qor::manifest {

enum class EnvDirection : uint8_t { kInject, kRead };
enum class InjectMethod : uint8_t { kPty, kHook, kRelay, kHttp };

template <>
struct EnumSpec<EnvDirection> {
  static constexpr std::string_view name = "EnvDirection";
  static constexpr std::array<std::string_view, 2> values = {"inject", "read"};
};
template <>
struct EnumSpec<InjectMethod> {
  static constexpr std::string_view name = "InjectMethod";
  static constexpr std::array<std::string_view, 4> values = {"pty", "hook", "relay", "http"};
};

struct EnvVar {
  EnvDirection direction = EnvDirection::kInject;  // required
  std::optional<std::string> value;                // an empty text is present
  std::optional<std::string> channel;

  bool operator==(const EnvVar&) const = default;
};

struct Inject {
  std::vector<InjectMethod> activity;
  std::vector<InjectMethod> idle;

  bool operator==(const Inject&) const = default;
};

const TableSpec<EnvVar>& table_spec(const EnvVar*);
const TableSpec<Inject>& table_spec(const Inject*);

}  // namespace qor::manifest

#endif  // QOR_MANIFEST_ENV_INJECT_H_
