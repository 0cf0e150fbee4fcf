"""The configuration file and what it decides: which rule runs on which file."""

import tomllib

import pytest

from qv_linter import Violation, check_files, configfile

NO_RULES_WARNING = (
    "warning: no rules are selected \u2014 every check will be skipped. Add rule codes to "
    "`select` in [tool.qv-lint] or remove `ignore` entries.\n"
)


def codes_run(plugin_rule, paths, config_path=None, codes=("A1", "B2")):
    """Runs plugin rules with the given codes; returns the codes that ran on some file."""
    rules = [plugin_rule(code) for code in codes]
    check_files(paths, rules, config_path)
    return [rule.code for rule in rules if rule.calls]


@pytest.mark.parametrize(
    ("pyproject", "ran"),
    [
        pytest.param(None, ["A1", "B2"], id="no file"),
        pytest.param('[tool.qv-lint]\nselect = ["A1"]\n', ["A1"], id="qv-lint"),
        pytest.param('[tool.qv-linter]\nselect = ["B2"]\n', ["B2"], id="qv-linter"),
        pytest.param(
            '[tool.qv-lint]\nselect = ["A1"]\n[tool.qv-linter]\nselect = ["B2"]\n',
            ["A1"],
            id="qv-lint wins",
        ),
        pytest.param(
            '[tool.qv-lint]\n[tool.qv-linter]\nselect = ["B2"]\n', ["A1", "B2"], id="no merging"
        ),
        pytest.param(
            '[tool.qv-lint]\nselect = ["A1"]\n[tool.qv-linter]\nignore = [1]\n',
            ["A1", "B2"],
            id="type error in the unused section",
        ),
        pytest.param(
            '[tool.qv-lint]\nselect = "A1"\nignore = ["B2"]\n',
            ["A1", "B2"],
            id="string for an array",
        ),
        pytest.param(
            '[tool.qv-lint]\nselect = ["A1"]\n\n[tool.black]\nline-length = = 88\n',
            ["A1", "B2"],
            id="syntax error in another tool",
        ),
        pytest.param(
            '\ufeff[tool.qv-lint]\nselect = ["A1"]\n', ["A1"], id="byte-order mark"
        ),
        pytest.param(
            '[tool.qv-lint]\nselect = ["A1"]\nSelect = 1\n[tool.other]\nselect = 2\n',
            ["A1"],
            id="unknown keys skipped",
        ),
        pytest.param(
            '[tool.qv-lint.per_file_ignores]\n"*" = ["A1"]\n', ["A1", "B2"], id="misspelt key"
        ),
        pytest.param(
            'tool.qv-lint = { ignore = ["B*"] }\n', ["A1"], id="inline table"
        ),
    ],
)
def test_configuration_file(make_files, plugin_rule, pyproject, ran):
    files = {"a.py": "x = 1\n"}
    if pyproject is not None:
        files["pyproject.toml"] = pyproject
    make_files(files)
    assert codes_run(plugin_rule, ["a.py"]) == ran


def test_config_path_chooses_the_file(make_files, plugin_rule):
    make_files(
        {
            "a.py": "",
            "pyproject.toml": '[tool.qv-lint]\nselect = ["A1"]\n',
            "conf/pyproject.toml": '[tool.qv-lint]\nselect = ["B2"]\n',
            "conf/lint.toml": '[tool.qv-lint]\nselect = ["A1"]\n',
        }
    )
    assert codes_run(plugin_rule, ["a.py"]) == ["A1"]
    assert codes_run(plugin_rule, ["a.py"], "") == ["A1"]
    assert codes_run(plugin_rule, ["a.py"], "conf") == ["B2"]
    assert codes_run(plugin_rule, ["a.py"], "conf/pyproject.toml") == ["B2"]
    # Another file name is taken as a directory, which it is not.
    assert codes_run(plugin_rule, ["a.py"], "conf/lint.toml") == ["A1", "B2"]
    assert codes_run(plugin_rule, ["a.py"], "missing/pyproject.toml") == ["A1", "B2"]


def test_broken_configuration_is_silent(make_files, plugin_rule, capfd):
    make_files({"a.py": "", "pyproject.toml": b"[tool.qv-lint]\nselect = [\"\xff\"]\n"})
    assert codes_run(plugin_rule, ["a.py"]) == ["A1", "B2"]
    assert capfd.readouterr() == ("", "")


def test_configuration_is_read_on_every_call(make_files, plugin_rule):
    make_files({"a.py": "", "pyproject.toml": '[tool.qv-lint]\nselect = ["A1"]\n'})
    assert codes_run(plugin_rule, ["a.py"]) == ["A1"]
    make_files({"pyproject.toml": '[tool.qv-lint]\nselect = ["B*"]\n'})
    assert codes_run(plugin_rule, ["a.py"]) == ["B2"]


@pytest.mark.parametrize(
    ("section", "ran"),
    [
        pytest.param('select = ["A*"]', ["A1", "AB"], id="prefix"),
        pytest.param('select = ["*"]', ["A1", "AB", "B2"], id="star"),
        pytest.param('select = ["a1", "A1 ", "A*1"]', [], id="exact and case-sensitive"),
        pytest.param('select = ["A*"]\nignore = ["AB"]', ["A1"], id="ignore beats select"),
    ],
)
def test_selection_by_code(make_files, plugin_rule, section, ran):
    make_files({"a.py": "", "pyproject.toml": f"[tool.qv-lint]\n{section}\n"})
    assert codes_run(plugin_rule, ["a.py"], codes=("A1", "AB", "B2")) == ran


def test_per_file_ignores_match_the_path_as_discovery_gives_it(make_files, plugin_rule):
    make_files(
        {
            "pyproject.toml": "[tool.qv-lint.per-file-ignores]\n"
            '"tests/*" = ["A1"]\n"[bad" = ["B2"]\n',
            "tests/test_a.py": "",
            "tests/sub/test_b.py": "",
            "src/tests/test_c.py": "",
        }
    )
    rule = plugin_rule("A1")
    other = plugin_rule("B2")
    check_files(["tests", "src", "./tests/test_a.py"], [rule, other])
    assert rule.calls == ["src/tests/test_c.py", "./tests/test_a.py"]
    assert other.calls == [
        "tests/sub/test_b.py",
        "tests/test_a.py",
        "src/tests/test_c.py",
        "./tests/test_a.py",
    ]


def test_findings_are_never_filtered_by_code(make_files, plugin_rule):
    make_files(
        {
            "a.py": "",
            "pyproject.toml": '[tool.qv-lint]\nselect = ["A1"]\nignore = ["QV9*"]\n'
            '[tool.qv-lint.per-file-ignores]\n"*" = ["B*"]\n',
        }
    )
    finding = Violation("elsewhere.py", 1, 1, "QV900", "from A1")
    other = Violation("a.py", 2, 1, "B2", "also from A1")
    rule = plugin_rule("A1", findings=[finding, other])
    assert [str(v) for v in check_files(["a.py"], [rule])] == [str(finding), str(other)]


@pytest.mark.parametrize(
    "section",
    ['ignore = ["*"]', '[tool.qv-lint.per-file-ignores]\n"*" = ["*"]'],
    ids=["ignore", "per-file key matching the empty path"],
)
def test_no_active_rule_warns_once(make_files, plugin_rule, capfd, section):
    make_files({"a.py": "", "pyproject.toml": f"[tool.qv-lint]\n{section}\n"})
    assert codes_run(plugin_rule, ["a.py"]) == []
    assert capfd.readouterr().err == NO_RULES_WARNING


def test_a_parsed_document_is_each_readers_own():
    text = '[tool.qv-lint]\nselect = ["QV001"]\n'
    configfile.parse_toml(text)["tool"]["qv-lint"]["select"].append("QV002")
    assert configfile.parse_toml(text) == {"tool": {"qv-lint": {"select": ["QV001"]}}}
    for _ in range(2):
        with pytest.raises(tomllib.TOMLDecodeError):
            configfile.parse_toml(text + "select = [")
