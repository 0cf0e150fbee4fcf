#include "query/shared_query.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <string>
#include <utility>

#include "query/compiled_query.h"
#include "query/runtime_internals.h"

namespace qv {
namespace {

// A few entries suffice: a run joins one set of rules per project, and the
// language server one per configuration it serves.
constexpr std::size_t kKept = 8;

struct Entry {
  std::string source;
  std::vector<std::uint32_t> disabled;
  std::shared_ptr<const TSQuery> query;
};

std::mutex& cache_lock() {
  static std::mutex lock;
  return lock;
}

// Most recently used first.
std::list<Entry>& cache() {
  static std::list<Entry> entries;
  return entries;
}

std::shared_ptr<const TSQuery> compiled(std::string_view source,
                                        const std::vector<std::uint32_t>& disabled) {
  auto query = compile_query(source);
  if (!query) return nullptr;
  for (std::uint32_t pattern : disabled) qv_query_disable_pattern(query->get(), pattern);
  return std::shared_ptr<const TSQuery>(query->release(), ts_query_delete);
}

}  // namespace

std::shared_ptr<const TSQuery> shared_query(std::string_view source,
                                            const std::vector<std::uint32_t>& disabled) {
  {
    std::lock_guard guard(cache_lock());
    std::list<Entry>& entries = cache();
    const auto found = std::ranges::find_if(entries, [&](const Entry& entry) {
      return entry.source == source && entry.disabled == disabled;
    });
    if (found != entries.end()) {
      entries.splice(entries.begin(), entries, found);
      return found->query;
    }
  }
  // Compiled outside the lock: two threads may both compile a new text,
  // which costs time but gives equal queries.
  std::shared_ptr<const TSQuery> query = compiled(source, disabled);
  if (!query) return nullptr;
  std::lock_guard guard(cache_lock());
  std::list<Entry>& entries = cache();
  entries.push_front({std::string(source), disabled, query});
  if (entries.size() > kKept) entries.pop_back();
  return query;
}

}  // namespace qv
