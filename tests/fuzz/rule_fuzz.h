// The body of the fuzz targets for the built-in rules: a rule on arbitrary
// source text. The run only hands rules valid UTF-8, so other inputs are
// refused.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <tuple>

#include "text.h"
#include "violation.h"

template <class Rule>
int fuzz_rule(const std::uint8_t* data, std::size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  if (!qv::is_valid_utf8(source)) return -1;

  const Rule rule;
  const auto findings = rule.check("pkg/mod.py", source);

  // Findings come in source order, each at a real position of the text.
  const auto lines = static_cast<std::uint64_t>(std::count(source.begin(), source.end(), '\n')) + 1;
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const qv::Violation& finding = findings[i];
    if (finding.file_path != "pkg/mod.py" || finding.code != rule.code() ||
        finding.message != rule.message())
      std::abort();
    if (finding.line < 1 || finding.line > lines || finding.col < 1 || finding.col > size + 1)
      std::abort();
    if (i > 0 && std::tie(findings[i - 1].line, findings[i - 1].col) >=
                     std::tie(finding.line, finding.col))
      std::abort();
  }
  return 0;
}
