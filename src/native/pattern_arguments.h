// The arguments of QueryRule that make it a pattern rule (`pattern`,
// `where`, and relation patterns among the relational arguments), read
// into their native form and given back as Python values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "binding/error.h"
#include "pattern/pattern_rule.h"

namespace qv {

// Faults of shape raise ValueError with "<key>: <what>", where `key` is
// what the caller names the argument by ("rule X200: pattern").

// `pattern`: a snippet, a {"context", "selector"} dict, or a non-empty
// sequence of them.
py::Result<std::vector<PatternSource>> read_patterns(py::Handle value, std::string_view key);

// `where`: a dict of metavariable names to dicts of conditions.
py::Result<std::vector<ConstraintSource>> read_where(py::Handle value, std::string_view key);

// One relational argument: a query, a {"pattern", "field", "stop-by"} dict,
// or a sequence of them; the queries and the patterns apart.
py::Result<void> read_relation(py::Handle value, std::string_view key,
                               std::vector<std::string>& queries,
                               std::vector<RelationPatternSource>& patterns);

py::Result<py::Object> patterns_object(const std::vector<PatternSource>& patterns);
py::Result<py::Object> where_object(const std::vector<ConstraintSource>& where);
// The queries and then the patterns, as a tuple.
py::Result<py::Object> relation_object(const std::vector<std::string>& queries,
                                       const std::vector<RelationPatternSource>& patterns);

}  // namespace qv
