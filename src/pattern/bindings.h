// What a match of patterns bound each capturing metavariable to.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

namespace qv {

class Bindings {
 public:
  // A node ($NAME) or a run of sibling nodes ($$$NAME, maybe empty).
  struct Capture {
    bool bound = false;
    TSNode first{};  // the first node of the run; null for an empty run
    TSNode last{};
    std::uint32_t start = 0;  // bytes of the source the run spans
    std::uint32_t end = 0;
  };

  explicit Bindings(std::size_t variables = 0) : captures_(variables) {}

  const Capture& operator[](std::uint32_t variable) const { return captures_[variable]; }
  bool bound(std::uint32_t variable) const { return captures_[variable].bound; }
  void bind(std::uint32_t variable, const Capture& capture) {
    captures_[variable] = capture;
    captures_[variable].bound = true;
  }
  std::string_view text(std::uint32_t variable, std::string_view source) const {
    const Capture& capture = captures_[variable];
    if (!capture.bound || capture.end > source.size()) return {};
    return source.substr(capture.start, capture.end - capture.start);
  }

 private:
  std::vector<Capture> captures_;
};

}  // namespace qv
