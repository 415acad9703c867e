#include "store/seed.h"

#include "common/json_record.h"

namespace qor::seed {
namespace {

const JsonRecord<Seed>& seed_record() {
  static const auto& record =
      *new JsonRecord<Seed>{"struct Seed",
                            {json_required_key("parent_pid", &Seed::parent_pid, json_u32),
                             json_required_key("session_id", &Seed::session_id, json_string),
                             json_optional_key("cwd", &Seed::cwd, json_string),
                             json_required_key("created", &Seed::created, json_string)}};
  return record;
}

}  // namespace

Json to_json(const Seed& s) { return seed_record().write(s); }

Result<Seed, std::string> from_json(const Json& v) { return seed_record().read(v); }

Result<Seed, std::string> from_text(std::string_view text) {
  Result<Json, std::string> j = parse_json(text, RepeatedKeys::kReject);
  if (!j) return err(std::move(j).error());
  return from_json(*j);
}

}  // namespace qor::seed
