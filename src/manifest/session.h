// The manifest's `session` table and its roles. Carried only: nothing here
// runs a role or uses the two folders.
#ifndef QOR_MANIFEST_SESSION_H_
#define QOR_MANIFEST_SESSION_H_

#include <optional>
#include <string>
#include <vector>

#include "manifest/table.h"

namespace qor::manifest {

struct SessionRole {
  std::string command;  // required; an empty text is valid
  std::optional<std::string> cwd;
  std::optional<std::string> recursion_guard_env;
  bool detach = false;
  std::vector<std::string> env_remove;
  std::vector<std::string> keys;

  bool operator==(const SessionRole&) const = default;
};

struct Session {
  std::optional<std::string> commune_dir;
  std::optional<std::string> signoff_dir;
  std::optional<SessionRole> self;
  std::optional<SessionRole> resume;
  std::optional<SessionRole> psyche_init;
  std::optional<SessionRole> psyche_resume;
  std::optional<SessionRole> echo_commune;
  std::optional<SessionRole> signoff;
  std::optional<SessionRole> notif;

  // All nine entries absent: the skip test of the manifest's `session` key.
  bool is_empty() const { return *this == Session{}; }
  bool operator==(const Session&) const = default;
};

const TableSpec<SessionRole>& table_spec(const SessionRole*);
const TableSpec<Session>& table_spec(const Session*);

}  // namespace qor::manifest

#endif  // QOR_MANIFEST_SESSION_H_
