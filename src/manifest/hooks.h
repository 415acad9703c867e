// The manifest's `hooks` (a map of Hook by name) and `hints` (a list of
// Hint). Carried only.
#ifndef QOR_MANIFEST_HOOKS_H_
#define QOR_MANIFEST_HOOKS_H_

#include <string>
#include <vector>

#include "manifest/table.h"

namespace qor::manifest {

struct Hook {
  std::string fires;
  std::vector<std::string> reads;
  bool can_inject = false;

  bool operator==(const Hook&) const = default;
};

struct Hint {
  std::vector<std::string> keywords;
  std::string text;
  bool regex = false;

  bool operator==(const Hint&) const = default;
};

const TableSpec<Hook>& table_spec(const Hook*);
const TableSpec<Hint>& table_spec(const Hint*);

}  // namespace qor::manifest

#endif  // QOR_MANIFEST_HOOKS_H_
