/*
 * Deep copy and value equality for toml++ nodes, which TomlValue uses to own any TOML value
 * through a node pointer: its constructors and copy assignment all clone, and equality compares
 * kinds before contents.
 */
#include "manifest/toml_value.h"

#include <type_traits>

namespace qor::manifest {

std::unique_ptr<toml::node> clone_node(const toml::node& value) {
  return value.visit([](const auto& concrete) -> std::unique_ptr<toml::node> {
    return std::make_unique<std::remove_cvref_t<decltype(concrete)>>(concrete);
  });
}

bool same_value(const toml::node& a, const toml::node& b) {
  if (a.type() != b.type()) return false;
  return a.visit([&b](const auto& concrete) {
    using Concrete = std::remove_cvref_t<decltype(concrete)>;
    // The type check above is what makes this downcast of `b` to a's concrete type valid.
    return concrete == static_cast<const Concrete&>(b);
  });
}

TomlValue::TomlValue() : node_(std::make_unique<toml::table>()) {}
TomlValue::TomlValue(const toml::node& value) : node_(clone_node(value)) {}
TomlValue::TomlValue(const TomlValue& other) : node_(clone_node(*other.node_)) {}

TomlValue& TomlValue::operator=(const TomlValue& other) {
  if (this != &other) node_ = clone_node(*other.node_);
  return *this;
}

bool operator==(const TomlValue& a, const TomlValue& b) { return same_value(*a.node_, *b.node_); }

}  // namespace qor::manifest
