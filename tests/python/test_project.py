"""Projects: which configuration a path gets, and checking paths and texts as a project's."""

import io
import os
import pathlib
import tomllib

import pytest

from qv_linter import Violation
from qv_linter.progress import Progress
from qv_linter.project import (
    Project, Selection, as_toml, check_in_project, effective_section, find_project, relabel)
from qv_linter.report_context import ReportContext
from qv_linter.runner import Outcome

SECTION = '[tool.qv-lint]\nselect = ["X*"]\n'


@pytest.mark.parametrize("files, path, expected", [
    ({"p/pyproject.toml": SECTION}, "p/a/b/c.py", "p"),
    ({"p/pyproject.toml": SECTION}, "p", "p"),
    ({"p/pyproject.toml": "[tool.qv-linter]\n"}, "p/a", "p"),
    # Nearest wins, and a file that does not configure qv-lint is passed over.
    ({"p/pyproject.toml": SECTION, "p/a/pyproject.toml": SECTION}, "p/a/c.py", "p/a"),
    ({"p/pyproject.toml": SECTION, "p/a/pyproject.toml": "[tool.other]\n"}, "p/a/c.py", "p"),
    # A file that cannot be read as TOML may have been meant to: it claims the project.
    ({"p/pyproject.toml": SECTION, "p/a/pyproject.toml": "[tool.qv-lint\n"}, "p/a", "p/a"),
    ({"p/pyproject.toml": SECTION, "p/a/pyproject.toml": b"\xff"}, "p/a", "p/a"),
    # Not there yet (a name for standard input): its directory decides.
    ({"p/pyproject.toml": SECTION}, "p/new/x.py", "p"),
])
def test_the_nearest_configuring_pyproject_names_the_project(
        project, make_files, files, path, expected):
    make_files(files)
    found = find_project(path)
    assert found == Project(project / expected, project / expected / "pyproject.toml")


def test_without_a_configuring_pyproject_the_current_directory_has_the_defaults(
        project, make_files):
    make_files({"a/pyproject.toml": "[project]\nname = 'a'\n", "a/x.py": ""})
    assert find_project("a/x.py") == Project(project, None)


@pytest.mark.parametrize("config", ["cfg", "cfg/pyproject.toml"])
def test_config_names_the_project_for_every_path(project, make_files, config):
    make_files({"cfg/pyproject.toml": "", "p/pyproject.toml": SECTION})
    expected = Project(project / "cfg", project / "cfg" / "pyproject.toml")
    assert find_project("p/x.py", config) == expected
    assert find_project("/", config) == expected


@pytest.mark.parametrize("selection, expected", [
    (Selection(), (["QV*"], ["X1"])),
    (Selection(select=("A1",)), (["A1"], ["X1"])),
    (Selection(ignore=()), (["QV*"], [])),
    (Selection(extend_select=("A1",), extend_ignore=("B*",)), (["QV*", "A1"], ["X1", "B*"])),
    (Selection(select=("A1",), extend_select=("B2",)), (["A1", "B2"], ["X1"])),
    # An empty select runs every rule already: extending it must not narrow it.
    (Selection(select=(), extend_select=("A1",)), ([], ["X1"])),
])
def test_selection_replaces_or_extends_the_configured_lists(
        project, make_files, selection, expected):
    make_files({"pyproject.toml": '[tool.qv-lint]\nselect = ["QV*"]\nignore = ["X1"]\n'
                                           'exclude = ["b/**"]\n'})
    section = effective_section(find_project("."), selection)
    assert (section["select"], section["ignore"]) == expected
    assert section["exclude"] == ["b/**"]


def test_a_configuration_the_engine_would_discard_gives_the_defaults(project, make_files):
    make_files({"pyproject.toml": '[tool.qv-lint]\nselect = "X1"\nexclude = ["b"]\n'})
    assert effective_section(find_project("."), Selection(ignore=("A1",))) == {
        "select": [], "ignore": ["A1"]}


def test_the_effective_configuration_reads_back_as_written():
    awkward = 'quote " back \\ tab \t line \n del \x7f nul \x00 wide \U0001f600 é'
    section = {"select": ["QV*"], "ignore": [], "exclude": [awkward],
               "per-file-ignores": {awkward: ["X1"], "scripts/*": []}}
    assert tomllib.loads(as_toml(section))["tool"]["qv-lint"] == section


@pytest.fixture
def scratch(tmp_path_factory, monkeypatch):
    """Where the run's private directories go; it must be empty again afterwards."""
    directory = tmp_path_factory.mktemp("scratch")
    monkeypatch.setattr("tempfile.tempdir", str(directory))
    yield directory
    assert list(directory.iterdir()) == []


def path_rule(plugin_rule, code="X100", **attributes):
    """A rule reporting the path it was given, so the test sees what the engine saw."""
    return plugin_rule(code, findings=lambda path, text: [Violation(path, 1, 1, code, text)],
                       **attributes)


def test_files_are_checked_by_their_project_relative_path(
        project, make_files, scratch, plugin_rule):
    make_files({
        "p/pyproject.toml": '[tool.qv-lint]\nexclude = ["sub/skip/**"]\n'
                            '[tool.qv-lint.per-file-ignores]\n"sub/quiet.py" = ["X100"]\n',
        "p/sub/a.py": "a", "p/sub/quiet.py": "q", "p/sub/skip/s.py": "s", "p/top.py": "t"})
    os.chdir(project / "p" / "sub")
    outcome = check_in_project(find_project("."), files=["sub", "top.py"],
                               rules=[path_rule(plugin_rule)])
    # The exclusion is the project's, although only its subdirectory is checked.
    assert [str(finding) for finding in outcome.findings] == [
        "sub/a.py:1:1: X100 a", "top.py:1:1: X100 t"]
    assert outcome.paths == ["sub/a.py", "sub/quiet.py", "top.py"]
    assert os.getcwd() == str(project / "p" / "sub")


@pytest.mark.parametrize("name, seen", [
    ("scripts/a.py", "scripts/a.py"),
    ("./scripts/../tests/test_a.py", "tests/test_a.py"),
    ("../../outside/a.py", "a.py"),
    ("/etc/passwd", "passwd"),
    ("..", "stdin.py"),
])
def test_texts_are_checked_under_their_name_and_written_nowhere_else(
        project, scratch, plugin_rule, name, seen):
    rule = path_rule(plugin_rule, test_only=True)
    outcome = check_in_project(Project(project, None), texts={name: "text"}, rules=[rule])
    is_test_file = seen.startswith("tests/")
    assert rule.calls == ([seen] if is_test_file else [])
    assert [finding.file_path for finding in outcome.findings] == ([name] if is_test_file else [])
    assert list(project.iterdir()) == []  # nothing written into the project


def test_a_text_named_through_a_link_stays_in_the_scratch_directory(
        project, scratch, plugin_rule, tmp_path):
    target = tmp_path / "elsewhere"
    target.mkdir()
    (project / "link").symlink_to(target)
    rule = path_rule(plugin_rule)
    check_in_project(Project(project, None), texts={"link/a.py": "x"}, rules=[rule])
    assert rule.calls == ["link/a.py"]
    assert list(target.iterdir()) == []


def test_text_that_is_not_utf8_gets_the_unreadable_file_warning(project, make_files, scratch):
    outcome = check_in_project(Project(project, None), texts={"a/b.py": b"x = '\xff'\n"},
                               rules=[])
    assert outcome.warnings == [
        "Warning: could not read a/b.py: stream did not contain valid UTF-8"]
    assert outcome.incomplete_checks == 1


def test_the_scratch_directory_goes_also_when_the_run_is_interrupted(
        project, scratch, plugin_rule):
    def interrupt(path, text):
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        check_in_project(Project(project, None), texts={"a.py": "x"},
                         rules=[plugin_rule(findings=interrupt)])


def test_relabel_renames_findings_and_the_warnings_that_name_checked_paths():
    outcome = Outcome(
        [Violation("a: b.py", 2, 3, "X1", "m"), Violation("other.py", 1, 1, "X1", "m")],
        ["Warning: could not read a: b.py: No such file or directory (os error 2)",
         "Warning: plugin rule X1 failed on a: b.py: ValueError: a: b.py",
         "warning: no rules are selected",
         "Warning: could not read other: x"],
        ["a: b.py", "a: b.py"])  # a file given twice is checked twice
    renamed = relabel(outcome, lambda path: f"sub/{path}")
    assert renamed.paths == ["sub/a: b.py", "sub/a: b.py"]
    assert [str(finding) for finding in renamed.findings] == [
        "sub/a: b.py:2:3: X1 m", "sub/other.py:1:1: X1 m"]
    assert renamed.warnings == [
        "Warning: could not read sub/a: b.py: No such file or directory (os error 2)",
        "Warning: plugin rule X1 failed on sub/a: b.py: ValueError: a: b.py",
        "warning: no rules are selected",
        "Warning: could not read other: x"]


class _Terminal(io.StringIO):
    def __init__(self, is_terminal):
        super().__init__()
        self._is_terminal = is_terminal

    def isatty(self):
        return self._is_terminal


@pytest.mark.parametrize("is_terminal, elapsed, shown", [
    (True, 2.0, True), (True, 0.5, False), (False, 2.0, False)])
def test_progress_shows_on_a_terminal_after_a_second_and_is_erased(is_terminal, elapsed, shown):
    now = [0.0]
    stream = _Terminal(is_terminal)
    progress = Progress(stream, clock=lambda: now[0])
    now[0] = elapsed
    progress.advance(3, 10)
    assert ("3 of 10 files" in stream.getvalue()) == shown
    progress.finish()
    # Erased: what follows the last carriage return clears the line.
    assert stream.getvalue().rsplit("\r", 1)[-1] == ("\x1b[K" if shown else "")


def test_report_context_gives_source_lines_from_disk_or_memory(project, make_files):
    make_files({"a.py": b"one\r\ntwo\x0cstill two\rthree\n"})
    context = ReportContext("1.0", texts={"stdin.py": b"only \xff line"})
    assert [context.line_text("a.py", number) for number in range(5)] == [
        None, "one", "two\x0cstill two\rthree", "", None]
    assert context.line_text("stdin.py", 1) == "only \ufffd line"
    assert context.line_text("missing.py", 1) is None
