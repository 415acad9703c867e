// The spawn template of a shell adapter ([shell] spawn) turned into the
// argument vector of the shell's program.
//
// The template is split into words at Unicode white space, with no quoting
// and no shell: a placeholder can never add, split or join words, and
// nothing in a token or id is ever interpreted. In each word every
// "{link_token}" and "{id}" is replaced by its value; other braces stay as
// written. The first word is the program.
#ifndef QOR_LINK_SPAWN_TEMPLATE_H_
#define QOR_LINK_SPAWN_TEMPLATE_H_

#include <string>
#include <string_view>
#include <vector>

namespace qor::link {

// The words of a template (valid UTF-8). Empty when it holds only white space.
std::vector<std::string> split_template(std::string_view spawn);

// The words with the placeholders filled in, left to right in one pass (a
// value that itself holds a placeholder is not filled again).
std::vector<std::string> fill_template(const std::vector<std::string>& words,
                                       std::string_view link_token, std::string_view id);

}  // namespace qor::link

#endif  // QOR_LINK_SPAWN_TEMPLATE_H_
