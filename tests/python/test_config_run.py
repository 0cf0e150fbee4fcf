"""What a run makes of its configuration: mistakes stop it, each file gets
its nearest project's settings, and exclusions hold however a file is reached."""

import io
import os
import subprocess
import sys

import pytest

from qv_linter import cli

PLUGINS = '''
class LineRule:
    code = "X100"
    test_only = False
    allow_noqa = False

    def check(self, path, text):
        return []


class SameCode(LineRule):
    pass


class SyntaxCode(LineRule):
    code = "E999"
'''

INLINE_IMPORT = "def f():\n    import os\n"
OTHER_FILE = {"other.py": "x = 1\n"}


@pytest.fixture
def lint(project, monkeypatch, capfd, tmp_path_factory):
    """Run the command in this process, in the project (or below it), with
    the plugins above importable."""
    plugins = tmp_path_factory.mktemp("plugins")
    (plugins / "plugins.py").write_text(PLUGINS)
    monkeypatch.syspath_prepend(str(plugins))
    monkeypatch.delitem(sys.modules, "plugins", raising=False)

    def run(*args, cwd=project, stdin=""):
        monkeypatch.chdir(cwd)
        monkeypatch.setattr(sys, "stdin", io.TextIOWrapper(io.BytesIO(stdin.encode())))
        returncode = cli.main(["--no-cache", *args])
        stdout, stderr = capfd.readouterr()
        return subprocess.CompletedProcess(args, returncode, stdout, stderr)

    return run


def error_lines(stderr):
    assert "Traceback" not in stderr
    return stderr.splitlines()
QUERY_RULE = '[tool.qv-lint.rules.X200]\nmessage = "m"\nquery = "(pass_statement) @finding"\n'


# --- a configuration that cannot apply as written stops the run ----------------------------

@pytest.mark.parametrize("pyproject, args, error", [
    ('[tool.qv-lint.rules.X200]\nmessage = "m"\nquery = """\n(call) @finding\n  (#match? @finding "\\d")"""\n',
     (), "pyproject.toml is not valid TOML: ...(line 5, column 23, in `query` of [tool.qv-lint.rules.X200])"),
    ("[tool.other]\nbig = 99999999999999999999\n[tool.qv-lint]\n", (),
     "pyproject.toml is not valid TOML: "),
    pytest.param("x = " + "[" * 100_000 + "]" * 100_000 + "\n", (),
                 "pyproject.toml is not valid TOML: ", id="nested-too-deeply"),
    ("[tool.qv-lint]\nselect = 'Y*'\n", (),
     "pyproject.toml has a `select` in [tool.qv-lint] that is not a list of strings"),
    ("[tool.qv-lint]\nper_file_ignores = {}\n", (),
     "pyproject.toml: unknown key `per_file_ignores` in [tool.qv-lint]"),
    ("[tool.qv-lint]\nexclude = ['gen/**.py']\n", (),
     'pyproject.toml: `exclude`: "gen/**.py" is not a valid glob pattern'),
    ("[tool.qv-lint.per-file-ignores]\n'[ab.py' = ['X100']\n", (),
     'pyproject.toml: `per-file-ignores`: "[ab.py" is not a valid glob pattern'),
    ("[tool.qv-lint]\nselect = ['NOPE']\n", (),
     'pyproject.toml: `select`: no rule has the code "NOPE"'),
    ("[tool.qv-lint]\nignore = ['qv001']\n", (),
     'pyproject.toml: `ignore`: "qv001" is not a rule code or pattern'),
    ("[tool.qv-lint.per-file-ignores]\n'scripts/*' = ['X9']\n", (),
     'pyproject.toml: `per-file-ignores` "scripts/*": no rule has the code "X9"'),
    ("", ("--select", "XC1O4"), '--select: no rule has the code "XC1O4"'),
    ("", ("--extend-ignore", "X2"), '--extend-ignore: no rule has the code "X2"'),
    ("", ("--plugin", "plugins:LineRule", "--plugin", "plugins:SameCode"),
     "two rules have the code X100: the plugin rule plugins.LineRule and "
     "the plugin rule plugins.SameCode"),
    ("", ("--plugin", "plugins:SyntaxCode"),
     "two rules have the code E999: a built-in rule and the plugin rule plugins.SyntaxCode"),
    (QUERY_RULE.replace("X200", "X100"), ("--plugin", "plugins:LineRule"),
     "two rules have the code X100: the plugin rule plugins.LineRule and "
     "the query rule X100 of pyproject.toml"),
    (QUERY_RULE.replace("X200", "E999"), (),
     "pyproject.toml: rule E999: a built-in rule's code cannot be redefined"),
])
@pytest.mark.parametrize("mode", [(), ("--show-files",)], ids=["check", "show-files"])
def test_a_configuration_mistake_stops_the_run_before_any_file_is_checked(
        lint, make_files, pyproject, args, error, mode):
    make_files({**OTHER_FILE, "pyproject.toml": pyproject})
    result = lint("other.py", *mode, *args)
    [line] = error_lines(result.stderr)
    start, _, end = error.partition("...")  # the parser's own words between
    assert line.startswith(f"qv-lint: error: {start}") and line.endswith(end)
    assert (result.returncode, result.stdout) == (2, "")


@pytest.mark.parametrize("pyproject, args, warning", [
    # Codes of the run's plugin and query rules are codes like any other.
    (QUERY_RULE + "[tool.qv-lint.per-file-ignores]\n'a/*' = ['X200']\n",
     ("--select", "X200,X100", "--plugin", "plugins:LineRule"), None),
    ("[tool.qv-lint]\nignore = ['X100', 'E999']\n", ("--plugin", "plugins:LineRule"), None),
    # A family a shared configuration names need not be there.
    ("[tool.qv-lint]\nignore = ['Z*']\n", ("--extend-select", "QV*,W*"),
     ['pyproject.toml: `ignore`: "Z*" matches no rule', '--extend-select: "W*" matches no rule']),
])
def test_codes_of_the_runs_rules_pass_and_unused_families_only_warn(
        lint, make_files, pyproject, args, warning):
    make_files({"a.py": "pass\n", "pyproject.toml": pyproject})
    result = lint("a.py", "-q", *args)
    assert error_lines(result.stderr) == [f"qv-lint: warning: {line}" for line in warning or []]
    assert result.returncode in (0, 1)


# --- nested projects ---------------------------------------------------------------------

NESTED = {
    "pyproject.toml": '[tool.qv-lint]\nexclude = ["vendor/**"]\n',
    "a.py": INLINE_IMPORT,
    "sub/pyproject.toml": '[tool.qv-lint]\nignore = ["QV001"]\nexclude = ["pkg/gen/*"]\n'
                          + QUERY_RULE,
    "sub/pkg/n.py": INLINE_IMPORT + "pass\n",
    "sub/pkg/gen/g.py": "pass\n",
    "vendor/pyproject.toml": "[tool.qv-lint]\n",
    "vendor/v.py": INLINE_IMPORT,
}


@pytest.mark.parametrize("cwd, args, expected", [
    (".", (), ["a.py:2:5: QV001", "sub/pkg/n.py:3:1: X200"]),
    (".", ("sub",), ["sub/pkg/n.py:3:1: X200"]),
    (".", ("sub/pkg/n.py",), ["sub/pkg/n.py:3:1: X200"]),
    ("sub", (), ["pkg/n.py:3:1: X200"]),
    ("sub/pkg", ("../..",), ["../../a.py:2:5: QV001", "n.py:3:1: X200"]),
    # The outer project's exclude keeps the search out of vendor; named, it is checked.
    (".", ("vendor",), ["vendor/v.py:2:5: QV001"]),
    (".", ("--force-exclude", "vendor/v.py", "sub/pkg/gen/g.py"), []),
])
def test_each_file_gets_its_nearest_projects_configuration(
        lint, make_files, project, cwd, args, expected):
    make_files(NESTED)
    result = lint(*args, cwd=project / cwd)
    assert [" ".join(line.split()[:2]) for line in result.stdout.splitlines()] == expected


# --- exclusions: --force-exclude, links -------------------------------------------------

EXCLUDING = {
    "pyproject.toml": '[tool.qv-lint]\nexclude = ["*/migrations/*", "src/gen/**", "bin/*"]\n',
    "app/migrations/0001.py": INLINE_IMPORT,
    "src/a.py": "pass\n",
    "src/gen/g.py": INLINE_IMPORT,
    "bin/tool": INLINE_IMPORT,
}


@pytest.mark.parametrize("args, expected", [
    (("app/migrations/0001.py",), ["app/migrations/0001.py:2:5: QV001"]),
    (("--force-exclude", "app/migrations/0001.py", "src/a.py"), []),
    (("--force-exclude", "bin/tool"), []),
    (("--force-exclude", "-", "--stdin-filename", "src/gen/x.py"), []),
    # A link does not bring back what the project excludes.
    ((), []),
    (("alias",), []),
    (("alias/gen/g.py",), ["alias/gen/g.py:2:5: QV001"]),
    (("--force-exclude", "alias/gen/g.py"), []),
])
def test_what_exclude_leaves_out_stays_out(lint, make_files, project, args, expected):
    make_files(EXCLUDING)
    (project / "alias").symlink_to("src")
    result = lint(*args, stdin=INLINE_IMPORT)
    assert [" ".join(line.split()[:2]) for line in result.stdout.splitlines()] == expected
    assert result.returncode == (1 if expected else 0)


# --- a run that checks nothing says so ----------------------------------------------------

@pytest.mark.parametrize("files, args", [
    ({"empty/README": "no Python here\n"}, ("empty",)),
    ({"pyproject.toml": '[tool.qv-lint]\nexclude = ["gen/**"]\n', "gen/a.py": "x\n"}, ("gen",)),
    (EXCLUDING, ("--force-exclude", "src/gen/g.py")),
])
def test_a_run_that_checks_no_file_warns(lint, make_files, files, args):
    make_files(files)
    result = lint(*args)
    assert error_lines(result.stderr) == ["qv-lint: warning: no Python files found"]
    assert (result.returncode, result.stdout) == (0, "")


def test_show_files_agrees_with_the_run(lint, make_files, project):
    make_files({**NESTED, **{"sub/pkg/" + os.path.basename(k): v for k, v in EXCLUDING.items()
                             if k.endswith(".py")}})
    result = lint("--show-files")
    assert result.stdout.splitlines() == [
        "a.py", "sub/pkg/0001.py", "sub/pkg/a.py", "sub/pkg/g.py", "sub/pkg/n.py"]
