#include "checker.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "concat.h"
#include "config.h"
#include "diagnostics.h"
#include "discovery.h"
#include "native/tree_rules.h"
#include "noqa.h"
#include "plugin_rule.h"
#include "query/query_set.h"
#include "rule.h"
#include "rules/no_ifs_in_tests.h"
#include "rules/no_inline_imports.h"
#include "source_file.h"
#include "text.h"

namespace qv {
namespace {

using py::Handle;
using py::Object;
using py::Result;

constexpr std::string_view kNoRulesWarning =
    "warning: no rules are selected \u2014 every check will be skipped. Add rule codes to "
    "`select` in [tool.qv-lint] or remove `ignore` entries.";

std::vector<std::unique_ptr<Rule>> builtin_rules() {
  std::vector<std::unique_ptr<Rule>> rules;
  rules.push_back(std::make_unique<NoInlineImports>());
  rules.push_back(std::make_unique<NoIfsInTests>());
  return rules;
}

// Whether a signal's handler raised (Ctrl-C's KeyboardInterrupt), or has
// already: a query run is then to end at once.
bool interrupted_by_signal() { return PyErr_Occurred() != nullptr || PyErr_CheckSignals() < 0; }

// Whether a failure that the run would otherwise report or drop must end it
// instead: KeyboardInterrupt, SystemExit and the other exceptions outside
// the Exception hierarchy ask the program to stop.
template <class T>
bool ends_the_run(const Result<T>& result) {
  return !result && !result.error().derives_from_exception();
}

class CheckRun {
 public:
  CheckRun(std::span<const Object> plugin_rules, Config config)
      : plugins_(plugin_rules),
        config_(std::move(config)),
        per_file_ignores_(config_),
        builtins_(builtin_rules()) {
    gather_query_rules();
  }

  Result<void> warn_if_no_rule_is_active();
  Result<void> collect_noqa_codes();
  Result<void> check_file(const std::filesystem::path& path);
  std::vector<Violation> take_unsuppressed_findings();
  // Marks the end of the findings of one path given to the run.
  void end_path() {
    path_ends_.push_back({findings_.size(), depends_on_other_files_});
    depends_on_other_files_ = false;
  }
  std::vector<PathFindings> take_unsuppressed_findings_by_path();
  const Config& config() const { return config_; }

 private:
  bool is_active(std::string_view code) const {
    return config_.is_rule_selected(code) && !config_.is_rule_ignored(code, {});
  }
  // The same decision as Config::is_rule_ignored on the current file's path,
  // with the per-file ignores that match the file looked up once per file.
  bool runs_on(std::string_view code) const {
    if (!config_.is_rule_selected(code) || any_pattern_matches(config_.ignore, code)) return false;
    return std::none_of(file_ignores_.begin(), file_ignores_.end(),
                        [code](const auto* codes) { return any_pattern_matches(*codes, code); });
  }
  void run_builtin_rules(const FileUnderCheck& file, bool test_file);
  Result<void> run_plugin_rules(const FileUnderCheck& file, bool test_file);
  // False when a signal's handler raised meanwhile: the run is to end.
  bool run_tree_rule(std::size_t plugin, const TreeRule& rule, const FileUnderCheck& file,
                     bool test_file);
  void gather_query_rules();
  const QuerySet* query_set();
  TreeRuleOutcome query_rule_outcome(std::size_t member, const FileUnderCheck& file,
                                     bool test_file);

  std::span<const Object> plugins_;
  Config config_;
  PerFileIgnores per_file_ignores_;
  // The codes that the per-file-ignores matching the file being checked
  // ignore, one list per matching entry.
  std::vector<const std::vector<std::string>*> file_ignores_;
  std::vector<std::unique_ptr<Rule>> builtins_;
  PythonParser parser_;  // shared by the built-in rules, file after file
  NoqaCodes noqa_codes_;
  FileSources file_sources_;
  std::vector<Violation> findings_;
  struct PathEnd {
    std::size_t end;  // in findings_ before the suppression filter
    bool depends_on_other_files;
  };
  std::vector<PathEnd> path_ends_;
  bool depends_on_other_files_ = false;  // of the path being checked

  // The plugin rules that are the module's own query rules share one query
  // pass per file, made when the first of them comes to run on the file.
  std::vector<const QueryTreeRule*> query_rules_;
  std::vector<std::ptrdiff_t> query_member_;  // by plugin: its member index, or -1
  std::optional<QuerySet> query_set_;
  std::optional<std::vector<std::optional<QueryRuleOutcome>>> file_query_outcomes_;
};

void CheckRun::gather_query_rules() {
  for (const Object& plugin : plugins_) {
    const auto* rule = dynamic_cast<const QueryTreeRule*>(native_tree_rule(plugin));
    query_member_.push_back(rule ? static_cast<std::ptrdiff_t>(query_rules_.size()) : -1);
    if (rule) query_rules_.push_back(rule);
  }
}

// Joined when a file first needs it: a run that checks no file with query
// rules compiles nothing. Null, with the ValueError set, when a rule made
// to compile later does not compile.
const QuerySet* CheckRun::query_set() {
  if (!query_set_) {
    std::vector<QuerySet::Member> members;
    for (const QueryTreeRule* rule : query_rules_) {
      auto program = rule->program();
      if (!program) {
        PyErr_SetString(PyExc_ValueError, rule->described(program.error()).c_str());
        return nullptr;
      }
      members.push_back({*program, rule->code()});
    }
    // A query on a large file may run for a while without calling Python.
    query_set_.emplace(std::move(members), QueryBounds{.interrupted = interrupted_by_signal});
  }
  return &*query_set_;
}

TreeRuleOutcome CheckRun::query_rule_outcome(std::size_t member, const FileUnderCheck& file,
                                             bool test_file) {
  const std::optional<TSNode> root = file.syntax_root();
  if (!root) return {};
  if (!file_query_outcomes_) {
    std::vector<bool> active;
    for (const QueryTreeRule* rule : query_rules_)
      active.push_back(runs_on(rule->code()) && (test_file || !rule->test_only()));
    const QuerySet* set = query_set();
    if (!set) return {};
    file_query_outcomes_ = set->run(*root, file.text(), file.path_text(), active);
  }
  std::optional<QueryRuleOutcome>& outcome = (*file_query_outcomes_)[member];
  const QueryTreeRule& rule = *query_rules_[member];
  if (rule.fix_memo().recording() && !outcome->matches.empty())
    rule.fix_memo().record(file.text(), fix_matches_of(outcome->matches),
                           top_level_statements(*root));
  return rule.report(std::move(*outcome), file.path_text());
}

Result<void> CheckRun::warn_if_no_rule_is_active() {
  for (const auto& rule : builtins_)
    if (is_active(rule->code())) return {};
  for (const Object& plugin : plugins_) {
    // A code that cannot be read here only makes the rule inactive.
    Result<std::string> code = read_plugin_code(plugin);
    if (ends_the_run(code)) return std::unexpected(std::move(code.error()));
    if (code && is_active(*code)) return {};
  }
  write_warning(kNoRulesWarning);
  return {};
}

Result<void> CheckRun::collect_noqa_codes() {
  for (const auto& rule : builtins_)
    if (rule->allow_noqa()) noqa_codes_.emplace(rule->code());
  for (const Object& plugin : plugins_) {
    Result<std::string> code = read_plugin_code(plugin);
    if (!code) return std::unexpected(std::move(code.error()));
    // An unreadable or non-boolean allow_noqa counts as false.
    Result<bool> allowed = read_plugin_allow_noqa(plugin);
    if (ends_the_run(allowed)) return std::unexpected(std::move(allowed.error()));
    if (allowed && *allowed) noqa_codes_.insert(std::move(*code));
  }
  return {};
}

Result<void> CheckRun::check_file(const std::filesystem::path& path) {
  std::string path_text = qv::path_text(path);
  std::expected<std::string, std::string> text = read_source_file(path);
  if (!text) {
    write_warning(concat("Warning: could not read ", path_text, ": ", text.error()));
    return {};
  }
  const bool test_file = is_test_file(path);
  file_ignores_ = per_file_ignores_.for_file(path_text);
  const std::size_t first_finding = findings_.size();
  {
    // The syntax tree, parsed once, serves the built-in rules and the
    // plugin rules of the module's own native types.
    const FileUnderCheck file(path, path_text, *text, parser_);
    run_builtin_rules(file, test_file);
    if (Result<void> ran = run_plugin_rules(file, test_file); !ran) return ran;
  }
  depends_on_other_files_ = depends_on_other_files_ ||
      std::any_of(findings_.begin() + static_cast<std::ptrdiff_t>(first_finding), findings_.end(),
                  [&](const Violation& finding) {
                    return finding.file_path != path_text && noqa_codes_.contains(finding.code);
                  });
  // Only a finding whose code noqa comments may suppress ever looks at a
  // file's noqa comments, and only they are kept of its text: the filter
  // runs once all files are checked, and a finding may be about any file.
  if (!noqa_codes_.empty())
    file_sources_.insert_or_assign(std::move(path_text), NoqaComments(*text));
  return {};
}

void CheckRun::run_builtin_rules(const FileUnderCheck& file, bool test_file) {
  for (const auto& rule : builtins_) {
    if (!test_file && rule->test_only()) continue;
    if (!runs_on(rule->code())) continue;
    std::vector<Violation> found = rule->check_file(file);
    std::move(found.begin(), found.end(), std::back_inserter(findings_));
  }
}

// What calling the rule's `check` would give, on the tree already parsed.
bool CheckRun::run_tree_rule(std::size_t plugin, const TreeRule& rule, const FileUnderCheck& file,
                             bool test_file) {
  if (!runs_on(rule.code())) return true;
  if (rule.test_only() && !test_file) return true;
  const std::ptrdiff_t member = query_member_[plugin];
  TreeRuleOutcome outcome =
      member >= 0 ? query_rule_outcome(static_cast<std::size_t>(member), file, test_file)
                  : rule.run(file.syntax_root(), file.text(), file.path_text());
  if (PyErr_Occurred()) return false;
  if (outcome.warning) write_warning(*outcome.warning);
  std::move(outcome.findings.begin(), outcome.findings.end(), std::back_inserter(findings_));
  return true;
}

Result<void> CheckRun::run_plugin_rules(const FileUnderCheck& file, bool test_file) {
  const std::filesystem::path& path = file.path();
  const std::string& path_text = file.path_text();
  const std::string_view text = file.text();
  // The order of the reads below is part of the contract: each may run code
  // of the plugin's. The module's own native rules run no such code.
  file_query_outcomes_.reset();
  for (std::size_t index = 0; index < plugins_.size(); ++index) {
    const Object& plugin = plugins_[index];
    if (const TreeRule* native = native_tree_rule(plugin)) {
      if (!run_tree_rule(index, *native, file, test_file)) return py::fetch_error();
      continue;
    }
    Result<std::string> code = read_plugin_code(plugin);
    if (!code) return std::unexpected(std::move(code.error()));
    if (!runs_on(*code)) continue;
    Result<bool> test_only = read_plugin_test_only(plugin);
    if (!test_only) return std::unexpected(std::move(test_only.error()));
    if (*test_only && !test_file) continue;

    Result<Object> result = call_plugin_check(plugin, path_text, text);
    if (ends_the_run(result)) return std::unexpected(std::move(result.error()));
    if (!result) {
      write_warning(concat("Warning: plugin rule ", *code, " failed on ", path_text, ": ",
                           result.error().describe()));
      continue;
    }
    Result<std::vector<Violation>> found = convert_plugin_result(*result);
    result = Object();  // the returned object is released in every case
    if (ends_the_run(found)) return std::unexpected(std::move(found.error()));
    if (!found) {
      write_warning(concat("Warning: plugin rule ", *code, " returned invalid result for ",
                           path_text, ": ", found.error().describe()));
      continue;
    }
    std::move(found->begin(), found->end(), std::back_inserter(findings_));
  }
  return {};
}

std::vector<Violation> CheckRun::take_unsuppressed_findings() {
  if (noqa_codes_.empty()) return std::move(findings_);  // nothing can be suppressed
  std::erase_if(findings_, [this](const Violation& finding) {
    return is_suppressed(finding, file_sources_, noqa_codes_);
  });
  return std::move(findings_);
}

std::vector<PathFindings> CheckRun::take_unsuppressed_findings_by_path() {
  std::vector<PathFindings> by_path;
  by_path.reserve(path_ends_.size());
  std::size_t next = 0;
  for (const PathEnd& path_end : path_ends_) {
    PathFindings& path = by_path.emplace_back();
    path.depends_on_other_files = path_end.depends_on_other_files;
    for (; next < path_end.end; ++next) {
      Violation& finding = findings_[next];
      if (noqa_codes_.empty() || !is_suppressed(finding, file_sources_, noqa_codes_))
        path.findings.push_back(std::move(finding));
    }
  }
  findings_.clear();
  return by_path;
}

template <class EachPath>
Result<void> check_paths(CheckRun& run, const std::vector<std::string>& paths,
                         EachPath after_each_path) {
  if (Result<void> warned = run.warn_if_no_rule_is_active(); !warned) return warned;
  if (Result<void> collected = run.collect_noqa_codes(); !collected) return collected;
  for (const std::string& input : paths) {
    for (const std::filesystem::path& file : collect_python_files(input, run.config())) {
      // Built-in rules run no Python code, so a long run would otherwise
      // notice Ctrl-C only at its end.
      if (PyErr_CheckSignals() < 0) return py::fetch_error();
      if (Result<void> checked = run.check_file(file); !checked) return checked;
    }
    after_each_path();
  }
  return {};
}

}  // namespace

Result<std::vector<Violation>> run_check(std::vector<std::string> paths,
                                         std::span<const Object> plugin_rules,
                                         std::optional<std::string> config_path) {
  CheckRun run(plugin_rules, load_config(config_path ? *config_path : "."));
  if (Result<void> checked = check_paths(run, paths, [] {}); !checked)
    return std::unexpected(std::move(checked.error()));
  return run.take_unsuppressed_findings();
}

Result<std::vector<PathFindings>> run_check_by_path(std::vector<std::string> paths,
                                                    std::span<const Object> plugin_rules,
                                                    std::optional<std::string> config_path) {
  CheckRun run(plugin_rules, load_config(config_path ? *config_path : "."));
  if (Result<void> checked = check_paths(run, paths, [&run] { run.end_path(); }); !checked)
    return std::unexpected(std::move(checked.error()));
  return run.take_unsuppressed_findings_by_path();
}

}  // namespace qv
