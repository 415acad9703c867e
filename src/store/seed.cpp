/*
 * Describes Seed's JSON form once, as a record of its four keys with cwd optional. from_text
 * refuses repeated keys while parsing, then lets that record map the parsed value.
 */
#include "store/seed.h"

#include "common/json_record.h"

namespace qor::seed {

const JsonRecord<Seed>& Seed::json_record() {
  // Built on first call and never freed, so the reference stays valid through static destruction.
  static const auto& record =
      *new JsonRecord<Seed>{"struct Seed",
                            {json_required_key("parent_pid", &Seed::parent_pid, json_u32),
                             json_required_key("session_id", &Seed::session_id, json_string),
                             json_optional_key("cwd", &Seed::cwd, json_string),
                             json_required_key("created", &Seed::created, json_string)}};
  return record;
}

Result<Seed, std::string> from_text(std::string_view text) {
  Result<Json, std::string> j = parse_json(text, RepeatedKeys::kReject);
  if (!j) return err(std::move(j).error());
  return from_json<Seed>(*j);
}

}  // namespace qor::seed
