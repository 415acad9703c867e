/*
 * Returns silently when the property holds; otherwise it reports the property and any quoted
 * detail before aborting.
 */
#include "fuzz_check.h"

#include <cstdio>
#include <cstdlib>

#include "common/text.h"

namespace qor::fuzz {

void check(bool ok, std::string_view what, std::string_view detail) {
  if (ok) return;
  // The precision in "%.*s" prints exactly what.size() bytes, since a string_view need not end in
  // a NUL.
  std::fprintf(stderr, "property failed: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) {
    const std::string shown = debug_quote(detail);
    std::fprintf(stderr, "  %s\n", shown.c_str());
  }
  std::abort();
}

}  // namespace qor::fuzz
