"""Sharing a rule set: extend chains, rule packs of installed packages, and
plugins named in the configuration."""

import io
import os
import pathlib
import subprocess
import sys

import pytest

from qv_linter import cli
from qv_linter.project import find_project
from qv_linter.server.checking import check_text

QV_LINT = [sys.executable, "-P", "-m", "qv_linter"]

PASS_RULE = '[tool.qv-lint.rules.X200]\nmessage = "{}"\nquery = "(pass_statement) @finding"\n'
COMPANY = ('[tool.qv-lint]\nselect = ["QV*", "X*"]\nignore = ["QV002"]\n'
           'per-file-ignores = { "legacy/*" = ["QV001"] }\n'
           + PASS_RULE.format("company pass")
           + '[tool.qv-lint.rules.X201]\nmessage = "dots"\nquery = "(ellipsis) @finding"\n')
TEAM = ('[tool.qv-lint]\nextend = "company.toml"\nextend-ignore = ["X201"]\n'
        + PASS_RULE.format("team pass"))
SOURCES = {
    "a.py": "def f():\n    import os\n    pass\n    ...\n",
    "legacy/old.py": "def f():\n    import os\n    pass\n",
    "scripts/s.py": "def f():\n    import os\n    pass\n",
    "test_t.py": "def test_x():\n    if True:\n        pass\n",
}


@pytest.fixture
def lint(project, monkeypatch, capfd):
    def run(*args, cwd=project):
        monkeypatch.chdir(cwd)
        monkeypatch.setattr(sys, "stdin", io.TextIOWrapper(io.BytesIO(b"")))
        returncode = cli.main(["--no-cache", "-q", *args])
        stdout, stderr = capfd.readouterr()
        assert "Traceback" not in stderr
        return subprocess.CompletedProcess(args, returncode, stdout, stderr)

    return run


def found(result):
    """(path, code, message) of each finding printed."""
    return sorted((line.split(":")[0], *line.split(" ", 2)[1:])
                  for line in result.stdout.splitlines())


@pytest.mark.parametrize("own, expected", [
    # Inherited as is: the team's X200 replaces the company's, X201 is ignored.
    ("", [("a.py", "QV001", "Imports must be at module top level"),
          ("a.py", "X200", "team pass"), ("legacy/old.py", "X200", "team pass"),
          ("scripts/s.py", "QV001", "Imports must be at module top level"),
          ("scripts/s.py", "X200", "team pass"), ("test_t.py", "X200", "team pass")]),
    # A key of its own replaces the inherited one; the extend keys add.
    ('select = ["QV002", "X*"]\nextend-select = ["X201"]\n'
     'extend-per-file-ignores = { "scripts/*" = ["X200"] }\n'
     + PASS_RULE.format("own pass"),
     [("a.py", "X200", "own pass"), ("legacy/old.py", "X200", "own pass"),
      ("test_t.py", "X200", "own pass")]),
    ('ignore = []\nselect = []\nextend-select = ["X9"]\n',
     [("a.py", "QV001", "Imports must be at module top level"),
      ("a.py", "X200", "team pass"), ("a.py", "X201", "dots"),
      ("legacy/old.py", "X200", "team pass"),
      ("scripts/s.py", "QV001", "Imports must be at module top level"),
      ("scripts/s.py", "X200", "team pass"),
      ("test_t.py", "QV002", "if statements are not allowed in test functions"),
      ("test_t.py", "X200", "team pass")]),
])
def test_an_extend_chain_applies_key_by_key(lint, make_files, own, expected):
    make_files({**SOURCES, "shared/company.toml": COMPANY, "shared/team.toml": TEAM,
                "pyproject.toml": f'[tool.qv-lint]\nextend = "shared/team.toml"\n{own}'})
    result = lint()
    assert found(result) == expected
    assert result.returncode == 1
    # The files found agree with the run (the engine reads the same configuration).
    assert lint("--show-files").stdout.splitlines() == sorted(SOURCES)


def test_an_inherited_exclude_holds_for_the_search_links_and_force_exclude(
        lint, make_files, project):
    make_files({"pyproject.toml": '[tool.qv-lint]\nextend = "base.toml"\n',
                "base.toml": '[tool.qv-lint]\nexclude = ["gen/**"]\n',
                "gen/g.py": "def f():\n    import os\n", "a.py": "x = 1\n"})
    (project / "alias").symlink_to("gen")
    assert lint("--show-files").stdout == "a.py\n"
    assert lint("--show-files", "--force-exclude", "gen/g.py", "a.py").stdout == "a.py\n"
    assert lint("--show-files", "gen/g.py").stdout == "gen/g.py\n"


@pytest.mark.parametrize("own, base, message", [
    ('extend = "pyproject.toml"', "",
     "pyproject.toml: `extend` makes a cycle: pyproject.toml -> pyproject.toml"),
    ('extend = "c/b.toml"', 'extend = "../pyproject.toml"',
     "pyproject.toml: `extend` makes a cycle: pyproject.toml -> c/b.toml -> pyproject.toml"),
    ('extend = "c/b.toml"', 'extend = "missing.toml"',
     "pyproject.toml: `extend`: pyproject.toml -> c/b.toml -> c/missing.toml: no such file"),
    ('extend = "c/b.toml"', 'extend = "nosuchpackage:x.toml"',
     "pyproject.toml: `extend`: pyproject.toml -> c/b.toml -> nosuchpackage:x.toml: "
     "no such file"),
    ('extend = "c/b.toml"', "[",
     "pyproject.toml: `extend`: pyproject.toml -> c/b.toml: cannot be read as TOML"),
    ('extend = "c/b.toml"', 'extend-select = "X1"',
     "c/b.toml: `extend-select` must be a list of rule codes"),
    ('extend = "c/b.toml"', 'selct = ["X1"]', "c/b.toml: unknown key `selct`"),
    ('extend = "c/b.toml"', 'exclude = ["a[.py"]',
     'c/b.toml: `exclude`: "a[.py" is not a valid glob pattern'),
    ('extend = "c/b.toml"', '[tool.qv-lint.rules.X1]\nquery = "(nope) @finding"\nmessage = "m"',
     "c/b.toml: rule X1"),
    ("extend = 3", "", "pyproject.toml: `extend` must be a path"),
    ('extend = "c/b.toml"\nextend-per-file-ignores = { "a[.py" = ["QV001"] }', "",
     'pyproject.toml: `per-file-ignores`: "a[.py" is not a valid glob pattern'),
    ('extend = ""', "", "pyproject.toml: `extend`: pyproject.toml -> .: cannot be read: "
                        "Is a directory"),
])
def test_a_chain_that_cannot_apply_stops_the_run_naming_it(lint, make_files, own, base, message):
    make_files({"pyproject.toml": f"[tool.qv-lint]\n{own}\n",
                "c/b.toml": f"[tool.qv-lint]\n{base}\n", "a.py": "x = 1\n"})
    result = lint()
    assert (result.returncode, result.stdout) == (2, "")
    assert message in result.stderr


def test_a_package_resource_extends_its_neighbour(lint, make_files, project, tmp_path_factory,
                                                  monkeypatch):
    site = tmp_path_factory.mktemp("site")
    (site / "acme_lint" / "configs").mkdir(parents=True)
    (site / "acme_lint" / "__init__.py").write_text("")
    (site / "acme_lint" / "configs" / "base.toml").write_text(
        '[tool.qv-lint]\nextend = "company.toml"\nextend-ignore = ["QV002"]\n')
    (site / "acme_lint" / "configs" / "company.toml").write_text(
        '[tool.qv-lint]\nselect = ["X200", "QV*"]\n' + PASS_RULE.format("from the package"))
    monkeypatch.syspath_prepend(str(site))
    make_files({**SOURCES, "pyproject.toml":
                '[tool.qv-lint]\nextend = "acme_lint:configs/base.toml"\n'})
    assert [finding for finding in found(lint()) if finding[0] == "test_t.py"] == [
        ("test_t.py", "X200", "from the package")]


def test_the_cache_follows_a_change_of_an_extended_file(project, make_files, monkeypatch, capfd):
    make_files({**SOURCES, "shared/company.toml": COMPANY, "shared/team.toml": TEAM,
                "pyproject.toml": '[tool.qv-lint]\nextend = "shared/team.toml"\n'})

    def run():
        cli.main(["-q"])
        return capfd.readouterr().out

    first = run()
    assert "team pass" in first and "dots" not in first
    make_files({"shared/team.toml": TEAM.replace("team pass", "new pass")
                .replace('extend-ignore = ["X201"]', "")})
    second = run()
    assert "new pass" in second and "dots" in second


# --- plugins named in the configuration ---------------------------------------------------

FIRST_LINE = '''
from qv_linter import Violation


class FirstLine:
    code = "X300"
    test_only = False
    allow_noqa = False

    def check(self, path, text):
        return [Violation(path, 1, 1, "X300", "first line of " + path)]
'''
PLUGIN_CONFIG = ('[tool.qv-lint]\nplugins = ["team_rules:FirstLine"]\n'
                 'plugin-paths = ["tools/lint"]\nselect = ["X300"]\n')


def run_command(project, *args, env=None):
    return subprocess.run([*QV_LINT, "--no-cache", *args], cwd=project, capture_output=True,
                          text=True, timeout=60, env={**os.environ, **(env or {})})


def test_configured_plugins_run_in_the_workers_and_the_server(project, make_files):
    many = {f"m{number}.py": "x = 1\n" for number in range(6)}
    make_files({**many, "pyproject.toml": PLUGIN_CONFIG, "tools/lint/team_rules.py": FIRST_LINE})
    in_process = run_command(project, "-j", "1", *many)
    workers = run_command(project, "-j", "2", *many)
    assert in_process.stdout.splitlines() == [f"m{number}.py:1:1: X300 first line of m{number}.py"
                                              for number in range(6)]
    assert (workers.returncode, workers.stdout) == (1, in_process.stdout)

    findings, warnings, _ = check_text(project / "new.py", "y = 2\n", [])
    assert (findings, warnings) == ([(1, 1, "X300", "first line of new.py")], [])


@pytest.mark.parametrize("config, message", [
    ('plugins = ["team_rules:Missing"]\nplugin-paths = ["tools/lint"]\n',
     "cannot load plugin 'team_rules:Missing'"),
    ('plugins = ["team_rules:FirstLine"]\nplugin-paths = ["tools/nowhere"]\n',
     "pyproject.toml: `plugin-paths`: tools/nowhere is not a directory"),
    ('plugins = "team_rules:FirstLine"\n', "pyproject.toml: `plugins` must be a list"),
])
def test_a_configured_plugin_that_cannot_load_stops_the_run(lint, make_files, config, message):
    make_files({"a.py": "x = 1\n", "pyproject.toml": "[tool.qv-lint]\n" + config,
                "tools/lint/team_rules.py": FIRST_LINE})
    result = lint()
    assert result.returncode == 2 and message in result.stderr


# --- rule packs of installed packages ------------------------------------------------------

def install_pack(site: pathlib.Path, rules: str):
    """A package that ships a rule pack, as an installer leaves it."""
    (site / "acme_pack").mkdir(parents=True, exist_ok=True)
    (site / "acme_pack" / "__init__.py").write_text("")
    (site / "acme_pack" / "rules.toml").write_text(rules)
    dist_info = site / "acme_pack-1.0.dist-info"
    dist_info.mkdir(exist_ok=True)
    (dist_info / "METADATA").write_text("Metadata-Version: 2.1\nName: acme-pack\nVersion: 1.0\n")
    (dist_info / "entry_points.txt").write_text(
        "[qv_linter.rule_tables]\nacme = acme_pack:rules.toml\n")


PACK = ('[rules.A100]\nmessage = "{}"\nquery = "(pass_statement) @finding"\n'
        '[rules.A101]\nmessage = "dots"\nquery = "(ellipsis) @finding"\n')


def test_an_installed_rule_pack_runs_and_the_cache_follows_its_contents(project, make_files,
                                                                         tmp_path_factory):
    site = tmp_path_factory.mktemp("site")
    install_pack(site, PACK.format("pack pass"))
    # The site first, keeping what the tests run with (a hardening build in place).
    env = {"PYTHONPATH": os.pathsep.join(filter(None, [str(site), os.environ.get("PYTHONPATH")]))}
    make_files({"a.py": "def f():\n    pass\n    ...\n", "pyproject.toml":
                '[tool.qv-lint]\npacks = ["acme"]\nselect = ["A*"]\n'
                '[tool.qv-lint.rules.A101]\nmessage = "own dots"\nquery = "(ellipsis) @finding"\n'})
    cached = ["--cache-dir", str(tmp_path_factory.mktemp("cache")), "-q"]
    result = run_command(project, *cached, env=env)
    assert result.stdout == "a.py:2:5: A100 pack pass\na.py:3:5: A101 own dots\n"
    install_pack(site, PACK.format("pack pass, version 2"))
    assert run_command(project, *cached, env=env).stdout == \
        "a.py:2:5: A100 pack pass, version 2\na.py:3:5: A101 own dots\n"

    missing = run_command(project, "-q")
    assert missing.returncode == 2
    assert "no installed package provides the rule pack 'acme'" in missing.stderr
