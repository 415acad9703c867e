// The property check of the fuzz targets.
#ifndef QOR_FUZZ_FUZZ_CHECK_H_
#define QOR_FUZZ_FUZZ_CHECK_H_

#include <string_view>

namespace qor::fuzz {

// When `ok` is false, prints "property failed: <what>" and `detail` to stderr
// and aborts: libFuzzer saves the input, a replay fails on it.
void check(bool ok, std::string_view what, std::string_view detail = {});

}  // namespace qor::fuzz

#endif  // QOR_FUZZ_FUZZ_CHECK_H_
