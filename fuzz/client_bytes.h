// What a client of the daemon's sockets may send, built as bytes from fuzz
// input: every form that a reader must accept, and the ways a client ends a
// connection badly. The connection targets feed these to a server and check
// its replies against a model.
#ifndef QOR_FUZZ_CLIENT_BYTES_H_
#define QOR_FUZZ_CLIENT_BYTES_H_

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qor::fuzz {

// One field of a request record: its key, its value as JSON text, whether
// the record needs it (an optional one is still given in the array form).
struct Field {
  std::string key;
  std::string value;
  bool required = true;
};

// A 4-byte big-endian length; and that length of `body`, then `body`.
std::string length_prefix(uint32_t n);
std::string framed(std::string_view body);

// `s` made valid UTF-8, as a JSON string.
std::string json_string_text(std::string_view s);

// A text from the input: mostly one of a few short names that collide
// (slashes included), sometimes any text.
std::string pick_text(FuzzedDataProvider& in);

// The envelope of `kind` around `payload` (JSON text) in one of the forms a
// reader accepts: the writer's object, keys in another order, an unknown
// key, the array form; any protocol version.
std::string envelope_text(FuzzedDataProvider& in, std::string_view kind, std::string_view payload);

// The record in one of the forms a reader accepts: object with its fields in
// any order (an optional null one perhaps left out), with an unknown key, with a key
// given twice (the payload keeps the last value), or the array form.
std::string record_text(FuzzedDataProvider& in, const std::vector<Field>& fields);

// The record in a form that must not decode: a required field left out, a
// value of the wrong type, the array one short, or no object at all.
std::string bad_record_text(FuzzedDataProvider& in, const std::vector<Field>& fields);

// The first frame of a connection: a Brain's hello (true) or one that a
// server refuses (false): version 0, the Broker role, another kind, no hello.
bool hello_bytes(FuzzedDataProvider& in, std::string& out);

// Bytes after which a server cannot read on: a length above the limit, a
// frame cut short, or a body that is not JSON.
std::string hostile_tail(FuzzedDataProvider& in);

}  // namespace qor::fuzz

#endif  // QOR_FUZZ_CLIENT_BYTES_H_
