// The event line: one notice for a shell's spool, as typed text in an
// HTML-like tag, <EVENT type="t" k="v">body</EVENT>, with nothing before the
// "<" or after the final ">". Pure functions.
#ifndef QOR_STORE_EVENTLINE_H_
#define QOR_STORE_EVENTLINE_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor::eventline {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// Keys are copied unchanged; the type and values go through escape_attr and
// the body through escape_body.
std::string format_event(std::string_view type, const Attributes& attrs, std::string_view body);

// & < > " become &amp; &lt; &gt; &quot; (ampersand first, so the entities are
// not escaped again). Everything else, NUL bytes included, is kept.
std::string escape_attr(std::string_view text);

// escape_attr, then every line break (CRLF, lone CR, lone LF) becomes one "<br>".
std::string escape_body(std::string_view text);

}  // namespace qor::eventline

#endif  // QOR_STORE_EVENTLINE_H_
