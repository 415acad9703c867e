// How a client of the daemon checks an answer it read: of the kind it asked
// for, with a payload it can read. An answer that is not is named as the
// transport names its own failures, by the socket it came on, so that every
// error of a call says which service gave it. Stateless.
#ifndef QOR_CLIENT_ANSWER_H_
#define QOR_CLIENT_ANSWER_H_

#include <string>
#include <string_view>

#include "common/io_error.h"
#include "wire/frame.h"

namespace qor::client {

// Invalid data: "socket <name>: <what>".
IoError bad_answer(const std::string& name, const std::string& what);

// `reply`, read from the socket `name`, when it is an answer of kind
// `expected`; its own error as it is; an answer of another kind as
// bad_answer "expected <expected> frame, got kind "<kind>"".
IoResult<frame::Envelope> expect_kind(const std::string& name, IoResult<frame::Envelope> reply,
                                      std::string_view expected);

}  // namespace qor::client

#endif  // QOR_CLIENT_ANSWER_H_
