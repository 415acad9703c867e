#include "store/seed.h"

namespace qor::seed {

Json to_json(const Seed& s) {
  Json j = Json::object();
  j["parent_pid"] = s.parent_pid;
  j["session_id"] = s.session_id;
  if (s.cwd) j["cwd"] = *s.cwd;
  j["created"] = s.created;
  return j;
}

Result<Seed, std::string> from_json(const Json& v) {
  Seed s;
  std::optional<std::string> e = read_json_record(v, "struct Seed",
                                                  {
                                                      json_field_u32("parent_pid", s.parent_pid),
                                                      json_field_string("session_id", s.session_id),
                                                      json_field_opt_string("cwd", s.cwd),
                                                      json_field_string("created", s.created),
                                                  });
  if (e) return err(std::move(*e));
  return s;
}

Result<Seed, std::string> from_text(std::string_view text) {
  Result<Json, std::string> j = parse_json(text, RepeatedKeys::kReject);
  if (!j) return err(std::move(j).error());
  return from_json(*j);
}

}  // namespace qor::seed
