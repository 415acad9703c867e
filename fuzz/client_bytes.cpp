/*
 * Builds the bytes a fuzzed client sends to the daemon's sockets, with every choice drawn from a
 * FuzzedDataProvider. The pieces build on each other: pick_text gives names and values, and
 * json_string_text quotes them. record_text and bad_record_text lay fields out as a payload,
 * envelope_text wraps that payload with a kind and a version, and framed puts a big-endian length
 * before the body. hello_bytes opens a connection and hostile_tail ends one. Each function reads
 * the input in a fixed order, so the same bytes always build the same text.
 */
#include "client_bytes.h"

#include <algorithm>
#include <cstdint>

#include "common/json.h"
#include "common/text.h"
#include "wire/frame.h"

namespace qor::fuzz {

// Each cast keeps the low byte of the shifted value, most significant first: 258 gives 00 00 01
// 02.
std::string length_prefix(uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
          static_cast<char>(n)};
}

std::string framed(std::string_view body) {
  return length_prefix(static_cast<uint32_t>(body.size())) + std::string(body);
}

// lossy_utf8 runs first so the Json string holds valid UTF-8 before it is dumped.
std::string json_string_text(std::string_view s) { return dump_json(Json(lossy_utf8(s))); }

std::string pick_text(FuzzedDataProvider& in) {
  static const char* const kNames[] = {"ferrin", "a", "a/b", "b", "b/c", "", "mock-shell-0", "t"};
  // Half the time the text comes from a fixed set, so owners, shells and tokens repeat and collide
  // across requests; otherwise it is up to 24 random bytes made UTF-8.
  if (in.ConsumeBool()) return kNames[in.ConsumeIntegralInRange<size_t>(0, std::size(kNames) - 1)];
  return lossy_utf8(in.ConsumeRandomLengthString(24));
}

std::string envelope_text(FuzzedDataProvider& in, std::string_view kind, std::string_view payload) {
  // The version is 1 half the time; otherwise it is any 32-bit value, 0 included.
  const std::string version =
      std::to_string(in.ConsumeBool() ? 1u : in.ConsumeIntegral<uint32_t>());
  const std::string k = json_string_text(kind);
  const std::string p(payload);
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return "{\"protocol_version\":" + version + ",\"kind\":" + k + ",\"payload\":" + p + "}";
    case 1:
      return "{ \"payload\" : " + p + " , \"kind\" : " + k +
             " , \"protocol_version\" : " + version + " }\n";
    case 2:
      // The extra key "x" holds a nested "kind" of another type, which must not be taken for the
      // envelope's kind.
      return "{\"x\":[{\"kind\":1}],\"protocol_version\":" + version + ",\"kind\":" + k +
             ",\"payload\":" + p + "}";
    default: return "[" + version + "," + k + "," + p + "]";
  }
}

std::string record_text(FuzzedDataProvider& in, const std::vector<Field>& fields) {
  const int form = in.ConsumeIntegralInRange(0, 4);
  // The array form lists the values in field order and keeps every field, optional null ones
  // included.
  if (form == 4) {
    std::string out = "[";
    for (size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + fields[i].value;
    return out + "]";
  }
  std::vector<size_t> order(fields.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (form >= 1) {  // another order
    // A Fisher–Yates shuffle: each position, from the end, swaps with one at or before it, so any
    // order can come out.
    for (size_t i = order.size(); i > 1; --i) {
      std::swap(order[i - 1], order[in.ConsumeIntegralInRange<size_t>(0, i - 1)]);
    }
  }
  // An optional field that is null may as well be missing from an object.
  std::vector<size_t> kept;
  for (size_t i : order) {
    // A required field, or one with a non-null value, is always kept; an optional null one is
    // dropped when ConsumeBool returns false.
    if (fields[i].required || fields[i].value != "null" || in.ConsumeBool()) kept.push_back(i);
  }
  order = kept;
  std::string out = "{";
  if (form == 2) out += "\"unknown\":{\"owner\":1},";
  if (form == 3 && !order.empty()) {  // given twice: the last value counts
    out += json_string_text(fields[order[0]].key) + ":{\"first\":true},";
  }
  for (size_t i = 0; i < order.size(); ++i) {
    out += (i ? "," : "") + json_string_text(fields[order[i]].key) + ":" + fields[order[i]].value;
  }
  return out + "}";
}

std::string bad_record_text(FuzzedDataProvider& in, const std::vector<Field>& fields) {
  std::vector<size_t> required;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required) required.push_back(i);
  }
  // Precondition: fields must hold at least one required field to pick from.
  const size_t victim = required[in.ConsumeIntegralInRange<size_t>(0, required.size() - 1)];
  std::vector<Field> changed = fields;
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:  // in the array form the last field goes missing: a required one in every record
      changed.erase(changed.begin() + static_cast<std::ptrdiff_t>(victim));
      return record_text(in, changed);
    case 1:
      changed[victim].value = in.ConsumeBool() ? "{}" : "[1.5]";
      return record_text(in, changed);
    case 2: {
      std::string out = "[";
      // This case reads the unchanged fields and writes every value but the last, in array form.
      for (size_t i = 0; i + 1 < fields.size(); ++i) out += (i ? "," : "") + fields[i].value;
      return out + "]";
    }
    default: return in.ConsumeBool() ? "null" : "\"payload\"";
  }
}

bool hello_bytes(FuzzedDataProvider& in, std::string& out) {
  switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0:
      out = framed(envelope_text(in, "hello", "{\"protocol_version\":0,\"role\":\"brain\"}"));
      return false;
    case 1:
      out = framed(envelope_text(in, "hello", "{\"protocol_version\":1,\"role\":\"broker\"}"));
      return false;
    case 2: out = framed(envelope_text(in, "ping", "null")); return false;
    case 3:
      out = framed(envelope_text(in, "hello", "{\"protocol_version\":1,\"role\":\"Brain\"}"));
      return false;
    case 4: {
      // The array-form hello is accepted only because this version is at least 1.
      const std::string version =
          std::to_string(in.ConsumeIntegralInRange<uint32_t>(1, UINT32_MAX));
      out = framed(envelope_text(in, "hello", "[" + version + ",{\"brain\":null}]"));
      return true;
    }
    // Cases 5 to 7 all build the accepted object hello, so a good hello comes up three times in
    // eight.
    default:
      out = framed(envelope_text(in, "hello", "{\"protocol_version\":1,\"role\":\"brain\"}"));
      return true;
  }
}

std::string hostile_tail(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
      return length_prefix(
          in.ConsumeIntegralInRange<uint32_t>(frame::MAX_FRAME_BYTES + 1, UINT32_MAX));
    case 1: {
      const std::string body = in.ConsumeRandomLengthString(64);
      // Framing body plus "}" and cutting at 4 + body.size() leaves a prefix that promises one
      // byte more than follows.
      return framed(body + "}").substr(0, 4 + body.size());  // one byte short
    }
    default: return framed("}" + in.ConsumeRandomLengthString(64));  // never JSON
  }
}

}  // namespace qor::fuzz
