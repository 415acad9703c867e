/*
 * Guards toml::parse with a single linear pre-scan that counts the parts of each dotted key or
 * header and estimates how deep each key path reaches, refusing the text before toml++ sees it
 * when either passes its limit. check_key_depth walks the bytes once, skipping strings and
 * comments whole so their dots never count, and keeps a stack of depths for the inline tables and
 * arrays still open. refusal turns a byte offset into a line and column. parse_toml_text runs the
 * scan first and only then hands the text to toml++, converting its exception into the same
 * TomlError shape.
 */
#include "manifest/toml_text.h"

#include <string>
#include <vector>

namespace qor::manifest {
namespace {

// Digits count as key bytes too, so a value like `1.5` scans as a two-part chain, which the next
// other byte resets.
bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Index just past the string that starts at `i` (a quote), or the end of its
// line when it is not closed there (toml++ reports that itself).
size_t skip_string(std::string_view s, size_t i) {
  const char q = s[i];
  // `substr` clips at the end of the text, so a quote near the end simply reads as a single one.
  const bool triple = s.substr(i, 3) == std::string_view(q == '"' ? "\"\"\"" : "'''");
  size_t j = i + (triple ? 3 : 1);
  while (j < s.size()) {
    const char c = s[j];
    // Only basic (double-quoted) strings have escapes; skipping two bytes keeps `\"` from closing
    // the string, while in a literal string a backslash is plain text.
    if (c == '\\' && q == '"') {
      j += 2;
      continue;
    }
    // An unclosed single-line string stops at its newline and leaves it to the caller, so the scan
    // still ends the value there.
    if (!triple && c == '\n') return j;
    if (c == q) {
      if (!triple) return j + 1;
      // Inside a triple-quoted string a lone quote is content; only three in a row close it.
      if (s.substr(j, 3) == std::string_view(q == '"' ? "\"\"\"" : "'''")) return j + 3;
    }
    ++j;
  }
  return s.size();
}

TomlError refusal(std::string_view text, size_t at, std::string message) {
  TomlError e;
  e.message = std::move(message);
  e.line = 1;
  e.column = 1;
  for (size_t i = 0; i < at && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++e.line;
      e.column = 1;
    } else {
      ++e.column;
    }
  }
  return e;
}

}  // namespace

std::optional<TomlError> check_key_depth(std::string_view s) {
  size_t chain = 0;      // parts of the dotted chain being read
  bool dot = false;      // a dot since the chain's last part
  size_t key_parts = 0;  // parts of the key whose value comes next
  size_t header = 0;     // depth of the tables the last header opened
  bool in_header = false;
  bool header_of_array = false;
  bool in_value = false;     // after a top-level '=' until the end of its line
  std::vector<size_t> open;  // depth reached by each open inline table or array

  // The depth a new key starts from: that of the innermost open inline table or array, or, at top
  // level, the depth of the last header.
  auto base = [&] { return open.empty() ? header : open.back(); };
  auto too_many_parts = [&](size_t at) {
    return refusal(
        s, at,
        "dotted key or table header of more than " + std::to_string(kMaxKeyParts) + " parts");
  };
  auto too_deep = [&](size_t at) {
    return refusal(s, at, "key path nested deeper than " + std::to_string(kMaxDepth) + " levels");
  };

  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    // A part extends the chain after a dot and starts a new chain otherwise, so `a.b.c` reaches 3
    // and `a b` stays at 1.
    if (is_bare_key_char(c) || c == '"' || c == '\'') {
      chain = dot ? chain + 1 : 1;
      dot = false;
      if (chain > kMaxKeyParts) return too_many_parts(i);
      if (c == '"' || c == '\'') {
        i = skip_string(s, i);
      } else {
        while (i < s.size() && is_bare_key_char(s[i])) ++i;
      }
      continue;
    }
    if (c == '.') {
      if (chain > 0) dot = true;
      ++i;
      continue;
    }
    // White space neither ends nor extends a chain, which is what lets `a . b` count as two parts.
    if (c == ' ' || c == '\t') {
      ++i;
      continue;
    }
    // Any other byte ends the chain, and its count is kept for the '=' or ']' it may be closing.
    const size_t parts = chain;
    chain = 0;
    dot = false;
    switch (c) {
      case '#':
        while (i < s.size() && s[i] != '\n') ++i;
        continue;
      case '\n':
        // A newline ends a top-level value, but not one inside an open inline table or array,
        // which may span lines.
        if (open.empty()) in_value = false;
        break;
      case '=':
        key_parts = parts;
        // At top level with no header, `x = {a.b = [{c = 1}]}` checks 0+1 at the first '=', pushes
        // 2 at '{', checks 2+2 at `a.b =`, pushes 5 at '[' and 6 at the inner '{', and checks 7 at
        // `c =`.
        if (base() + key_parts > kMaxDepth) return too_deep(i);
        if (open.empty()) in_value = true;
        break;
      case '[':
        if (open.empty() && !in_value) {
          in_header = true;
          header_of_array = i + 1 < s.size() && s[i + 1] == '[';
          if (header_of_array) ++i;
        } else {
          open.push_back(base() + key_parts + 1);
          key_parts = 0;
          if (open.back() > kMaxDepth) return too_deep(i);
        }
        break;
      case '{':
        open.push_back(base() + key_parts + 1);
        key_parts = 0;
        if (open.back() > kMaxDepth) return too_deep(i);
        break;
      case ']':
        if (in_header) {
          in_header = false;
          // A header's depth is its part count plus one for the element table of an array of
          // tables: `[a.b]` gives 2 and `[[a.b]]` gives 3.
          header = parts + (header_of_array ? 1 : 0);
          if (header_of_array && i + 1 < s.size() && s[i + 1] == ']') ++i;
        } else if (!open.empty()) {
          open.pop_back();
        }
        break;
      case '}':
        if (!open.empty()) open.pop_back();
        break;
      // After a comma the next key in the inline table or array starts a fresh path.
      case ',': key_parts = 0; break;
      default: break;
    }
    ++i;
  }
  return std::nullopt;
}

Result<toml::table, TomlError> parse_toml_text(std::string_view text) {
  if (auto refused = check_key_depth(text)) return err(std::move(*refused));
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    TomlError out;
    out.message = std::string(e.description());
    out.line = e.source().begin.line;
    out.column = e.source().begin.column;
    return err(std::move(out));
  }
}

}  // namespace qor::manifest
