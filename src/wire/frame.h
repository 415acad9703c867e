// The records of the daemon's local-socket protocol: the envelope that every
// message travels in, and the one-way hello that opens every connection.
//
// Records read from JSON follow one set of rules: keys in any order, keys a
// record does not define are skipped, the array of the fields in order is
// accepted as well. Plain values; no threads, no I/O.
#ifndef QOR_WIRE_FRAME_H_
#define QOR_WIRE_FRAME_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/json_record.h"
#include "common/result.h"

namespace qor::frame {

// Written into every envelope and every hello; never checked on an envelope.
inline constexpr uint32_t PROTOCOL_VERSION = 1;
// Largest body read or written; exactly this size is allowed.
inline constexpr uint32_t MAX_FRAME_BYTES = 16777216;

// The unit of every message: a kind and the kind's record as a JSON value
// (null when the kind carries nothing).
struct Envelope {
  uint32_t protocol_version = PROTOCOL_VERSION;
  std::string kind;
  Json payload;
  // Set only by the daemon's request reader (wire/request.h), which keeps
  // no more of a payload array than its record's fields: the array's real
  // length when it was longer, else 0.
  size_t cut_payload_length = 0;

  // The only way the system builds an envelope: always version 1.
  static Envelope make(std::string_view kind, Json payload);

  // {"protocol_version":..,"kind":..,"payload":..} in that order; the
  // payload key is always there, null included.
  Json to_json() const;
  // The same text as to_json's compact dump, appended to `out` without
  // copying the payload value first. Throws Json::exception on invalid
  // UTF-8.
  void append_json(std::string& out) const;
  // The object or array form; a missing payload reads as null. The error is
  // the JSON reader's message. The payload is moved out of `v`, not copied.
  static Result<Envelope, std::string> from_json(Json v);
};

// Reads the record of `envelope`'s payload with `read` (a record's
// from_json) as it reads the whole payload: a payload array cut by the
// request reader that held more values than the record is refused as the
// reader refuses a longer array.
template <class R>
Result<R, std::string> read_payload(const Envelope& envelope,
                                    Result<R, std::string> (*read)(const Json&)) {
  Result<R, std::string> record = read(envelope.payload);
  if (record && envelope.cut_payload_length > 0) {
    return err("invalid length " + std::to_string(envelope.cut_payload_length) +
               ", expected fewer elements in array");
  }
  return record;
}

// The dialer's role. Every dialer in the system is a Brain.
enum class Role { Broker, Brain };

// "broker" / "brain": the JSON form.
std::string_view role_json(Role role);
// "Broker" / "Brain": the name in messages.
std::string_view role_name(Role role);
// A string, exactly "broker" or "brain"; or an object whose only key is one
// of them with a null value.
Result<Role, std::string> role_from_json(const Json& v);

// Why a received hello was refused.
struct HandshakeError {
  enum class Variant { IncompatibleVersion, UnexpectedRole };
  Variant variant = Variant::IncompatibleVersion;
  uint32_t peer = 0;            // IncompatibleVersion: the hello's version
  uint32_t min_supported = 0;   // IncompatibleVersion: always 1
  Role expected = Role::Brain;  // UnexpectedRole
  Role got = Role::Brain;       // UnexpectedRole

  static HandshakeError incompatible_version(uint32_t peer, uint32_t min_supported);
  static HandshakeError unexpected_role(Role expected, Role got);

  // "peer protocol version 0 below minimum supported 1",
  // "expected peer role Brain, got Broker".
  std::string text() const;
  // "IncompatibleVersion { peer: 0, min_supported: 1 }".
  std::string debug_text() const;
};

// The payload of the "hello" envelope.
struct Hello {
  uint32_t protocol_version = PROTOCOL_VERSION;
  Role role = Role::Brain;

  static Hello make(Role role);

  // Version below 1 first, then a role other than `expected`.
  Result<void, HandshakeError> verify(Role expected) const;

  static const JsonRecord<Hello>& json_record();
};

}  // namespace qor::frame

#endif  // QOR_WIRE_FRAME_H_
