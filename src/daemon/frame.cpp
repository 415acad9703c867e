/*
 * Builds, serializes and parses the daemon's framed messages. An envelope carries a version, a
 * kind and any JSON payload. The hello exchanged at handshake has a verify step that turns a low
 * version or the wrong peer role into a HandshakeError. Parsing goes through read_json_record with
 * one JsonField per member, so field errors come back as strings. Roles travel in lowercase on the
 * wire and are capitalised in messages.
 */
#include "daemon/frame.h"

#include <utility>

namespace qor::frame {
namespace {

// This is the oldest peer version Hello::verify accepts. There is no upper bound, so newer peers
// pass.
constexpr uint32_t kMinSupportedVersion = 1;

Result<Role, std::string> role_from_text(const std::string& s) {
  if (s == "broker") return Role::Broker;
  if (s == "brain") return Role::Brain;
  return err("unknown variant `" + s + "`, expected `broker` or `brain`");
}

}  // namespace

// Every envelope made here carries this build's PROTOCOL_VERSION.
Envelope Envelope::make(std::string_view kind, Json payload) {
  Envelope e;
  e.protocol_version = PROTOCOL_VERSION;
  e.kind = std::string(kind);
  e.payload = std::move(payload);
  return e;
}

Json Envelope::to_json() const {
  Json j = Json::object();
  j["protocol_version"] = protocol_version;
  j["kind"] = kind;
  j["payload"] = payload;
  return j;
}

// Writes the same three members as to_json in a fixed order without building a Json object; dump
// escapes kind as a JSON string.
void Envelope::append_json(std::string& out) const {
  out += "{\"protocol_version\":";
  out += std::to_string(protocol_version);
  out += ",\"kind\":";
  out += Json(kind).dump();
  out += ",\"payload\":";
  out += payload.dump();
  out += '}';
}

// v is taken by value so the payload can be moved out rather than copied.
Result<Envelope, std::string> Envelope::from_json(Json v) {
  Envelope e;
  // The payload stays null when an object has no payload member.
  e.payload = nullptr;
  // The payload may be large and is any value: it is only noted here, and
  // moved out once the record has read.
  JsonField payload{"payload", false, [](const Json&) { return std::optional<std::string>(); }};
  if (auto error = read_json_record(v, "struct Envelope",
                                    {json_field_u32("protocol_version", e.protocol_version),
                                     json_field_string("kind", e.kind), payload})) {
    return err(std::move(*error));
  }
  if (v.is_object()) {
    if (auto it = v.find("payload"); it != v.end()) e.payload = std::move(*it);
  } else if (v.is_array() && v.size() > 2) {
    e.payload = std::move(v[2]);
  }
  return e;
}

std::string_view role_json(Role role) { return role == Role::Broker ? "broker" : "brain"; }

std::string_view role_name(Role role) { return role == Role::Broker ? "Broker" : "Brain"; }

Result<Role, std::string> role_from_json(const Json& v) {
  if (v.is_string()) return role_from_text(v.get<std::string>());
  // Also accepts the one-member object form, such as {"broker": null}, whose value must be null.
  if (v.is_object() && v.size() == 1) {
    auto role = role_from_text(v.begin().key());
    if (!role) return role;
    if (!v.begin().value().is_null()) return err(invalid_type(v.begin().value(), "unit variant"));
    return role;
  }
  return err(invalid_type(v, "enum Role"));
}

// Only the fields of the chosen variant are set; the others keep their defaults.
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

std::string HandshakeError::to_string() const {
  // Any variant other than IncompatibleVersion is described as a role mismatch.
  if (variant == Variant::IncompatibleVersion) {
    return "peer protocol version " + std::to_string(peer) + " below minimum supported " +
           std::to_string(min_supported);
  }
  return "expected peer role " + std::string(role_name(expected)) + ", got " +
         std::string(role_name(got));
}

std::string HandshakeError::debug_string() const {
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
  if (protocol_version < kMinSupportedVersion) {
    return err(HandshakeError::incompatible_version(protocol_version, kMinSupportedVersion));
  }
  if (role != expected) return err(HandshakeError::unexpected_role(expected, role));
  return {};
}

Json Hello::to_json() const {
  Json j = Json::object();
  j["protocol_version"] = protocol_version;
  j["role"] = std::string(role_json(role));
  return j;
}

Result<Hello, std::string> Hello::from_json(const Json& v) {
  Hello h;
  // The check writes into h only when the role parses, so a bad role leaves h.role untouched and
  // returns its error string.
  JsonField role_field{"role", true, [&h](const Json& r) -> std::optional<std::string> {
                         auto role = role_from_json(r);
                         if (!role) return role.error();
                         h.role = role.value();
                         return std::nullopt;
                       }};
  if (auto error = read_json_record(
          v, "struct Hello", {json_field_u32("protocol_version", h.protocol_version), role_field})) {
    return err(std::move(*error));
  }
  return h;
}

}  // namespace qor::frame
