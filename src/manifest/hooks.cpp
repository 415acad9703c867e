/*
 * Declares the keys of the Hook and Hint tables, each spec being a static built on the first call.
 */
#include "manifest/hooks.h"

namespace qor::manifest {

const TableSpec<Hook>& table_spec(const Hook*) {
  static const TableSpec<Hook> decl{"Hook",
                                    {
                                        required_key("fires", &Hook::fires),
                                        defaulted_key("reads", &Hook::reads, Skip::kWhenDefault),
                                        defaulted_key("can_inject", &Hook::can_inject),
                                    }};
  return decl;
}

const TableSpec<Hint>& table_spec(const Hint*) {
  static const TableSpec<Hint> decl{
      "Hint",
      {
          defaulted_key("keywords", &Hint::keywords, Skip::kWhenDefault),
          required_key("text", &Hint::text),
          defaulted_key("regex", &Hint::regex),
      }};
  return decl;
}

}  // namespace qor::manifest
