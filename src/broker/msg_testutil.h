// Test helpers for the broker records: decode a payload written as JSON text,
// and check a table of payloads against the decoder's outcomes.
#ifndef QOR_BROKER_MSG_TESTUTIL_H_
#define QOR_BROKER_MSG_TESTUTIL_H_

#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "common/json_record.h"
#include "common/result.h"

namespace qor::msg {

// T decoded from `payload_text` (parsed as a JSON value first).
template <class T>
Result<T, std::string> decode_text(const std::string& payload_text) {
  return from_json<T>(Json::parse(payload_text));
}

// The decoder's error for `payload_text`, or "ok" when it decodes.
template <class T>
std::string decode_outcome(const std::string& payload_text) {
  auto r = decode_text<T>(payload_text);
  return r ? std::string("ok") : r.error();
}

// A payload and what decoding it gives: "ok" or the decoder's message.
struct DecodeCase {
  const char* payload;
  const char* outcome;
};

// Checks decode_outcome<T> of every case.
template <class T>
void expect_outcomes(std::initializer_list<DecodeCase> cases) {
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(decode_outcome<T>(c.payload), c.outcome) << c.payload;
  }
}

}  // namespace qor::msg

#endif  // QOR_BROKER_MSG_TESTUTIL_H_
