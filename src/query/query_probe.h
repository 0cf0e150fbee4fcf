// One query rule made from texts and run over one source, with the checks a
// fuzzer needs, behind an interface free of the types some compilers of the
// fuzz targets cannot read.
#pragma once

#include <string_view>

namespace qv {

// Compiles a rule with `query`, `message` and, unless empty, `inside` and
// `has`, then runs it over `source` alone and within a joint pass beside a
// second rule. Returns the number of findings, or -1 when the rule does not
// compile; aborts when the two runs disagree, a finding lies outside the
// source, or the runtime's cursor and backtracking find different nodes.
long probe_query_rule(std::string_view query, std::string_view message, std::string_view inside,
                      std::string_view has, std::string_view source);

}  // namespace qv
