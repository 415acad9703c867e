/*
 * Reads and writes the protocol's envelope and hello records through JsonRecord tables, and checks
 * a received hello. The envelope's table reads protocol_version and kind; its payload key only
 * writes, and from_json moves the payload out of the parsed value after the table has read the
 * rest. Roles are read from a string or a one-key object. HandshakeError keeps the fields of the
 * refusal it reports, for text() and debug_text().
 */
#include "wire/frame.h"

#include <utility>

#include "common/json_record.h"

namespace qor::frame {
namespace {

// verify refuses hellos below this version; any higher version passes.
constexpr uint32_t kMinSupportedVersion = 1;

// The match is exact and case-sensitive: "Broker" is refused.
Result<Role, std::string> role_from_text(const std::string& s) {
  if (s == "broker") return Role::Broker;
  if (s == "brain") return Role::Brain;
  return err("unknown variant `" + s + "`, expected `broker` or `brain`");
}

Json role_to_json(Role role) { return std::string(role_json(role)); }

// The payload is written always, null included. It may be large and is any
// value, so reading only notes it: Envelope::from_json moves it out of the
// parsed body afterwards instead of copying it.
const JsonRecord<Envelope>& envelope_record() {
  // Allocated once and never deleted, so the reference stays valid through static destruction; a
  // function-local static is initialized only once, even when several threads call first.
  static const auto& record = *new JsonRecord<Envelope>{
      "struct Envelope",
      {json_required_key("protocol_version", &Envelope::protocol_version, json_u32),
       json_required_key("kind", &Envelope::kind, json_string),
       JsonKey<Envelope>{"payload", false,
                         [](Envelope&, const Json&) { return std::optional<std::string>(); },
                         [](const Envelope& e, Json& out) { out["payload"] = e.payload; }}}};
  return record;
}

}  // namespace

Envelope Envelope::make(std::string_view kind, Json payload) {
  Envelope e;
  e.protocol_version = PROTOCOL_VERSION;
  e.kind = std::string(kind);
  e.payload = std::move(payload);
  return e;
}

Json Envelope::to_json() const { return envelope_record().write(*this); }

void Envelope::append_json(std::string& out) const {
  // kind goes through Json so it is quoted and escaped as to_json's dump would write it.
  const std::string version_text = std::to_string(protocol_version);
  const std::string kind_text = Json(kind).dump();
  const std::string payload_text = payload.dump();
  // The pieces are measured first so that `out` grows once.
  static constexpr std::string_view kVersionKey = "{\"protocol_version\":";
  static constexpr std::string_view kKindKey = ",\"kind\":";
  static constexpr std::string_view kPayloadKey = ",\"payload\":";
  // The final 1 is the closing brace.
  out.reserve(out.size() + kVersionKey.size() + version_text.size() + kKindKey.size() +
              kind_text.size() + kPayloadKey.size() + payload_text.size() + 1);
  out += kVersionKey;
  out += version_text;
  out += kKindKey;
  out += kind_text;
  out += kPayloadKey;
  out += payload_text;
  out += '}';
}

// The record reads everything but the payload first, and a failure returns before anything is
// moved. The object form then takes the payload by key and the array form its third element; an
// array of two leaves it at its default.
Result<Envelope, std::string> Envelope::from_json(Json v) {
  auto e = envelope_record().read(v);
  if (!e) return e;
  if (v.is_object()) {
    if (auto it = v.find("payload"); it != v.end()) e->payload = std::move(*it);
  } else if (v.is_array() && v.size() > 2) {
    e->payload = std::move(v[2]);
  }
  return e;
}

std::string_view role_json(Role role) { return role == Role::Broker ? "broker" : "brain"; }

std::string_view role_name(Role role) { return role == Role::Broker ? "Broker" : "Brain"; }

Result<Role, std::string> role_from_json(const Json& v) {
  if (v.is_string()) return role_from_text(v.get<std::string>());
  // {"brain": null} reads as Brain; {"brain": 0} is refused as not a unit variant; an unknown key
  // is refused before its value is looked at; an object with two keys falls to the enum Role
  // error.
  if (v.is_object() && v.size() == 1) {
    auto role = role_from_text(v.begin().key());
    if (!role) return role;
    if (!v.begin().value().is_null()) return err(invalid_type(v.begin().value(), "unit variant"));
    return role;
  }
  return err(invalid_type(v, "enum Role"));
}

// Each factory sets only its own variant's fields; text() and debug_text() read only those.
HandshakeError HandshakeError::incompatible_version(uint32_t peer, uint32_t min_supported) {
  HandshakeError e;
  e.variant = Variant::IncompatibleVersion;
  e.peer = peer;
  e.min_supported = min_supported;
  return e;
}

HandshakeError HandshakeError::unexpected_role(Role expected, Role got) {
  HandshakeError e;
  e.variant = Variant::UnexpectedRole;
  e.expected = expected;
  e.got = got;
  return e;
}

std::string HandshakeError::text() const {
  if (variant == Variant::IncompatibleVersion) {
    return "peer protocol version " + std::to_string(peer) + " below minimum supported " +
           std::to_string(min_supported);
  }
  return "expected peer role " + std::string(role_name(expected)) + ", got " +
         std::string(role_name(got));
}

std::string HandshakeError::debug_text() const {
  if (variant == Variant::IncompatibleVersion) {
    return "IncompatibleVersion { peer: " + std::to_string(peer) +
           ", min_supported: " + std::to_string(min_supported) + " }";
  }
  return "UnexpectedRole { expected: " + std::string(role_name(expected)) +
         ", got: " + std::string(role_name(got)) + " }";
}

Hello Hello::make(Role role) {
  Hello h;
  h.protocol_version = PROTOCOL_VERSION;
  h.role = role;
  return h;
}

Result<void, HandshakeError> Hello::verify(Role expected) const {
  // The version is checked first, so a hello failing both reports the version.
  if (protocol_version < kMinSupportedVersion) {
    return err(HandshakeError::incompatible_version(protocol_version, kMinSupportedVersion));
  }
  if (role != expected) return err(HandshakeError::unexpected_role(expected, role));
  return {};
}

// role is written with role_to_json as the plain string, and read with role_from_json, which also
// takes the one-key object.
const JsonRecord<Hello>& Hello::json_record() {
  static const auto& record = *new JsonRecord<Hello>{
      "struct Hello",
      {json_required_key("protocol_version", &Hello::protocol_version, json_u32),
       json_required_key("role", &Hello::role, role_from_json, role_to_json)}};
  return record;
}

}  // namespace qor::frame
