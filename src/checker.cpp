#include "checker.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "concat.h"
#include "config.h"
#include "diagnostics.h"
#include "discovery.h"
#include "noqa.h"
#include "plugin_rule.h"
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

// Whether a failure that the run would otherwise report or drop must end it
// instead: KeyboardInterrupt, SystemExit and the other exceptions outside
// the Exception hierarchy ask the program to stop.
template <class T>
bool ends_the_run(const Result<T>& result) {
  return !result && !result.error().derives_from_exception();
}

using IgnoreLists = std::vector<const std::vector<std::string>*>;

class CheckRun {
 public:
  CheckRun(std::span<const Object> plugin_rules, Config config)
      : plugins_(plugin_rules),
        config_(std::move(config)),
        per_file_ignores_(config_),
        builtins_(builtin_rules()) {}

  Result<void> warn_if_no_rule_is_active();
  Result<void> collect_noqa_codes();
  Result<void> check_file(const std::filesystem::path& path);
  std::vector<Violation> take_unsuppressed_findings();
  const Config& config() const { return config_; }

 private:
  bool is_active(std::string_view code) const {
    return config_.is_rule_selected(code) && !config_.is_rule_ignored(code, {});
  }
  // The same decision as Config::is_rule_ignored on the file's path, with
  // the per-file ignores that match the file looked up once per file.
  bool runs_on(std::string_view code, const IgnoreLists& file_ignores) const {
    if (!config_.is_rule_selected(code) || any_pattern_matches(config_.ignore, code)) return false;
    return std::none_of(file_ignores.begin(), file_ignores.end(),
                        [code](const auto* codes) { return any_pattern_matches(*codes, code); });
  }
  void run_builtin_rules(const std::filesystem::path& path, const std::string& path_text,
                         std::string_view text, bool test_file, const IgnoreLists& file_ignores);
  Result<void> run_plugin_rules(const std::string& path_text, std::string_view text,
                                bool test_file, const IgnoreLists& file_ignores);

  std::span<const Object> plugins_;
  Config config_;
  PerFileIgnores per_file_ignores_;
  std::vector<std::unique_ptr<Rule>> builtins_;
  PythonParser parser_;  // shared by the built-in rules, file after file
  NoqaCodes noqa_codes_;
  FileSources file_sources_;
  std::vector<Violation> findings_;
};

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
  const IgnoreLists file_ignores = per_file_ignores_.for_file(path_text);
  run_builtin_rules(path, path_text, *text, test_file, file_ignores);
  if (Result<void> ran = run_plugin_rules(path_text, *text, test_file, file_ignores); !ran)
    return ran;
  // Only a finding whose code noqa comments may suppress ever looks at a
  // text; with no such code, keeping every file's text would only cost
  // memory.
  if (!noqa_codes_.empty()) file_sources_.insert_or_assign(std::move(path_text), std::move(*text));
  return {};
}

void CheckRun::run_builtin_rules(const std::filesystem::path& path, const std::string& path_text,
                                 std::string_view text, bool test_file,
                                 const IgnoreLists& file_ignores) {
  // The syntax tree lives for this loop only: plugin rules never see it.
  const FileUnderCheck file(path, path_text, text, parser_);
  for (const auto& rule : builtins_) {
    if (!test_file && rule->test_only()) continue;
    if (!runs_on(rule->code(), file_ignores)) continue;
    std::vector<Violation> found = rule->check_file(file);
    std::move(found.begin(), found.end(), std::back_inserter(findings_));
  }
}

Result<void> CheckRun::run_plugin_rules(const std::string& path_text, std::string_view text,
                                        bool test_file, const IgnoreLists& file_ignores) {
  // The order of the reads below is part of the contract: each may run code
  // of the plugin's.
  for (const Object& plugin : plugins_) {
    Result<std::string> code = read_plugin_code(plugin);
    if (!code) return std::unexpected(std::move(code.error()));
    if (!runs_on(*code, file_ignores)) continue;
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

}  // namespace

Result<std::vector<Violation>> run_check(std::vector<std::string> paths,
                                         std::span<const Object> plugin_rules,
                                         std::optional<std::string> config_path) {
  CheckRun run(plugin_rules, load_config(config_path ? *config_path : "."));
  if (Result<void> warned = run.warn_if_no_rule_is_active(); !warned)
    return std::unexpected(std::move(warned.error()));
  if (Result<void> collected = run.collect_noqa_codes(); !collected)
    return std::unexpected(std::move(collected.error()));
  for (const std::string& input : paths) {
    for (const std::filesystem::path& file : collect_python_files(input, run.config())) {
      // Built-in rules run no Python code, so a long run would otherwise
      // notice Ctrl-C only at its end.
      if (PyErr_CheckSignals() < 0) return py::fetch_error();
      if (Result<void> checked = run.check_file(file); !checked)
        return std::unexpected(std::move(checked.error()));
    }
  }
  return run.take_unsuppressed_findings();
}

}  // namespace qv
