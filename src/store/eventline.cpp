/*
 * Builds one event line. The type and attribute values are escaped for an attribute, and the body
 * is escaped again so that line breaks become <br>; attribute keys are appended unchanged.
 */
#include "store/eventline.h"

namespace qor::eventline {

std::string escape_attr(std::string_view text) {
  std::string out;
  // The output is at least as long as the input, since each character maps to itself or to a
  // longer entity.
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string escape_body(std::string_view text) {
  // Escaping first is safe because escape_attr leaves CR and LF untouched for the loop below.
  const std::string escaped = escape_attr(text);
  std::string out;
  out.reserve(escaped.size());
  for (size_t i = 0; i < escaped.size(); ++i) {
    const char c = escaped[i];
    if (c == '\r') {
      // A CR followed by LF is consumed as one break. "\n\r" is two breaks, since the LF comes
      // first.
      if (i + 1 < escaped.size() && escaped[i + 1] == '\n') ++i;
      out += "<br>";
    } else if (c == '\n') {
      out += "<br>";
    } else {
      out += c;
    }
  }
  return out;
}

std::string format_event(std::string_view type, const Attributes& attrs, std::string_view body) {
  std::string out = "<EVENT type=\"";
  out += escape_attr(type);
  out += '"';
  for (const auto& [key, value] : attrs) {
    out += ' ';
    out += key;
    out += "=\"";
    out += escape_attr(value);
    out += '"';
  }
  out += '>';
  out += escape_body(body);
  out += "</EVENT>";
  return out;
}

}  // namespace qor::eventline
