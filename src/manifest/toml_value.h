// TomlValue: one TOML value of any kind (string, number, boolean, date-time,
// array or table), owned and deep-copied, compared by value. Holds what a
// manifest keeps without reading it, such as a profile.
#ifndef QOR_MANIFEST_TOML_VALUE_H_
#define QOR_MANIFEST_TOML_VALUE_H_

#include <memory>

#include <toml++/toml.h>

namespace qor::manifest {

class TomlValue {
 public:
  TomlValue();  // an empty table
  explicit TomlValue(const toml::node& value);
  TomlValue(const TomlValue& other);
  TomlValue& operator=(const TomlValue& other);

  const toml::node& node() const { return *node_; }

  friend bool operator==(const TomlValue& a, const TomlValue& b);

 private:
  std::unique_ptr<toml::node> node_;  // never null
};

// A deep copy of `value` in a node of its own concrete type.
std::unique_ptr<toml::node> clone_node(const toml::node& value);

// Whether two values are equal: same kind, equal contents, source ignored.
bool same_value(const toml::node& a, const toml::node& b);

}  // namespace qor::manifest

#endif  // QOR_MANIFEST_TOML_VALUE_H_
