// The daemon's reading of a request body: the same envelope and the same
// errors as codec::decode_body, without building the tree of values that a
// body may hold. Only what a service reads is kept: the envelope's version
// and kind, and the payload of a kind whose record the service declared,
// cut to that record's keys. The payload of any other kind is checked as
// JSON and dropped (it reads as null); the service ignores such kinds.
//
// What is kept of a declared payload: in its object form the record's keys,
// each once, at its first position with its last value; in its array form
// the first values up to the record's length (the real length is noted in
// Envelope::cut_payload_length when there were more). A value that is an
// array or object keeps at most two entries, and those hold only plain
// values or empty containers: a record's reader looks no deeper than that.
// So the memory a body costs beyond its own bytes is the text of the values
// kept, whatever else the body holds.
//
// Pure functions; any thread.
#ifndef QOR_WIRE_REQUEST_H_
#define QOR_WIRE_REQUEST_H_

#include <span>
#include <string_view>
#include <vector>

#include "common/io_error.h"
#include "wire/frame.h"

namespace qor::codec {

// A kind a service reads, and its record's keys in field order.
struct PayloadShape {
  std::string_view kind;
  std::vector<std::string_view> keys;
};

// The hello's record, which every service reads first.
const PayloadShape& hello_shape();

// Decodes one request body; `shapes` are the kinds whose payloads are kept
// (the hello's is always). Errors as decode_body's.
IoResult<frame::Envelope> decode_request(std::string_view body,
                                         std::span<const PayloadShape> shapes);

}  // namespace qor::codec

#endif  // QOR_WIRE_REQUEST_H_
