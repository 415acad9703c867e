// The manifest of a mock shell adapter, for tests that register one.
#ifndef QOR_TESTUTIL_MOCK_MANIFEST_H_
#define QOR_TESTUTIL_MOCK_MANIFEST_H_

#include <string>

namespace qor::testutil {

// manifest.toml of shell adapter `name` with `spawn` as its spawn template
// (put in single quotes, so it holds no single quote) and "stick" as its one
// drive type.
std::string shell_manifest(const std::string& name, const std::string& spawn);

}  // namespace qor::testutil

#endif  // QOR_TESTUTIL_MOCK_MANIFEST_H_
