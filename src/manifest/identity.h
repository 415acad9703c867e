// The manifest's `identity` and `message-idle-translation-binary` tables.
#ifndef QOR_MANIFEST_IDENTITY_H_
#define QOR_MANIFEST_IDENTITY_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "manifest/table.h"

namespace qor::manifest {

// The EnumSpec below gives one text name per enumerator, listed in the same order as the
// enumerators.
enum class SessionIdSource : uint8_t { kPostSpawn, kUuidInject };

template <>
struct EnumSpec<SessionIdSource> {
  static constexpr std::string_view name = "SessionIdSource";
  // These two texts are the only ones accepted for session_id_source.
  static constexpr std::array<std::string_view, 2> values = {"post_spawn", "uuid_inject"};
};

struct Identity {
  SessionIdSource session_id_source = SessionIdSource::kPostSpawn;  // required
  // Stays unset when the key is absent.
  std::optional<std::string> parent_ancestor_name;

  // Member-wise equality, which lets a whole Manifest be compared after a round trip.
  bool operator==(const Identity&) const = default;
};

struct IdleTranslationBinary {
  std::string path;  // text as read, never normalised; validation refuses a blank one

  bool operator==(const IdleTranslationBinary&) const = default;
};

const TableSpec<Identity>& table_spec(const Identity*);
const TableSpec<IdleTranslationBinary>& table_spec(const IdleTranslationBinary*);

}  // namespace qor::manifest

#endif  // QOR_MANIFEST_IDENTITY_H_
