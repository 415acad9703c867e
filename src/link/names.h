// Checks on the names that the lifecycle turns into paths. Owners, aliases,
// adapters, shell ids and shell keys must be plain path components (not
// empty, not "." or "..", no slash, backslash, colon or NUL) before any path
// is built from them; an alias must also never be able to be a shell id.
#ifndef QOR_LINK_NAMES_H_
#define QOR_LINK_NAMES_H_

#include <optional>
#include <string>
#include <string_view>

#include "common/io_error.h"
#include "link/link_error.h"
#include "store/perch.h"

namespace qor::link {

// Nothing when `name` is a plain component; else the reason, naming `what`
// ("owner", "alias", ...) and the quoted name.
std::optional<std::string> refuse_name(std::string_view what, std::string_view name);

// Nothing when the alias `alias` (a plain name) can never be a shell id;
// else why not: kAliasTaken. Spawn gives ids "<adapter>-<n>" and lookups
// prefer an id to an alias, so an alias of the form "<registered
// adapter>-<digits>" would name another shell as soon as that id is given
// out. An adapter counts as registered while it has a record, active or not;
// one whose registry folder cannot be looked at might be (kAdapterUnreadable).
std::optional<LinkError> refuse_id_like_alias(const perch::Home& home, std::string_view alias);

// Nothing when the owl `owner` (a plain name) has its record in the owlery.
// Else kUnknownOwner, or kStoreFailed naming the folder on the way that
// cannot be entered: the record may be there unseen.
std::optional<LinkError> refuse_unknown_owner(const perch::Home& home, std::string_view owner);

// Why the registry's folder of adapter `name`, or the registry's own, may
// hide a record: the first of them that is there but cannot be entered
// (perch::unenterable_folder). Asked when the registry found no record.
std::optional<IoError> adapter_unreadable(const perch::Home& home, std::string_view name);

}  // namespace qor::link

#endif  // QOR_LINK_NAMES_H_
