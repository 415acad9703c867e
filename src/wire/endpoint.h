// The daemon's socket names. Each carries the endpoint tag, a 64-bit hash of
// the home folder's path, so that every process using one home folder meets
// on the same sockets. The `qor` executable computes the same names; the
// hash input is fixed byte for byte, Windows path prefixes included, on
// every platform.
//
// Each name is computed from the home folder it is given; nothing is cached.
// Safe from any thread.
#ifndef QOR_WIRE_ENDPOINT_H_
#define QOR_WIRE_ENDPOINT_H_

#include <filesystem>
#include <string>
#include <string_view>

namespace qor::transport {

// The hash input for a home folder path (UTF-8): the Windows prefix form (if
// any), the path's components without separators or "." components, and
// their running length. Exposed for tests.
std::string endpoint_hash_input(std::string_view path);

// 16 lowercase hexadecimal digits of SipHash-1-3 with the all-zero key over
// endpoint_hash_input(path).
std::string endpoint_tag_of(std::string_view path);

// The tag of the home folder `home`.
std::string endpoint_tag(const std::filesystem::path& home);

// "qor-daemon-seed-{tag}.sock" and its siblings, for the home folder `home`.
std::string seed_socket_name(const std::filesystem::path& home);
std::string drive_socket_name(const std::filesystem::path& home);
std::string broker_socket_name(const std::filesystem::path& home);
std::string tunnel_socket_name(const std::filesystem::path& home);

}  // namespace qor::transport

#endif  // QOR_WIRE_ENDPOINT_H_
