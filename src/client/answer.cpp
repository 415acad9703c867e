/*
 * Builds invalid-data errors prefixed with the socket name, and checks a reply's kind: an error or
 * a matching kind passes through untouched, while any other kind becomes a bad_answer.
 */
#include "client/answer.h"

#include <utility>

#include "common/text.h"

namespace qor::client {

IoError bad_answer(const std::string& name, const std::string& what) {
  return IoError(IoKind::kInvalidData, "socket " + name + ": " + what);
}

IoResult<frame::Envelope> expect_kind(const std::string& name, IoResult<frame::Envelope> reply,
                                      std::string_view expected) {
  if (!reply || reply->kind == expected) return reply;
  return err(bad_answer(
      name, "expected " + std::string(expected) + " frame, got kind " + debug_quote(reply->kind)));
}

}  // namespace qor::client
