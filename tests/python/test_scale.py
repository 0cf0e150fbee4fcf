"""Worker processes, the result cache and shards: the same output as one plain run."""

import importlib
import json
import os
import pathlib
import signal
import subprocess
import sys
import time

import pytest

from qv_linter import Violation, _native, cache, check_files

_SCRIPT = pathlib.Path(sys.executable).with_name("qv-lint")
QV_LINT = (str(_SCRIPT),) if _SCRIPT.exists() else (sys.executable, "-m", "qv_linter")

RULES = '''
import os
import pathlib
import signal
import time

from qv_linter import Violation


class Lines:
    """Reports every line that holds an x; noqa may silence it."""
    code = "X100"
    test_only = False
    allow_noqa = True

    def check(self, path, text):
        return [Violation(path, number, 1, self.code, "line holds an x")
                for number, line in enumerate(text.splitlines(), 1) if "x" in line]


class FailsOnB(Lines):
    code = "X200"

    def check(self, path, text):
        if "b" in pathlib.Path(path).name:
            raise ValueError("no b")
        return []


class CodeFromEnvironment(Lines):
    @property
    def code(self):
        if os.environ.get("QV_TEST_BREAK_CODE"):
            raise RuntimeError("no code today")
        return "X300"


class KillsOnDie(Lines):
    def check(self, path, text):
        if "die" in path:
            os.kill(os.getpid(), signal.SIGKILL)
        return []


class Blocks(Lines):
    def check(self, path, text):
        pathlib.Path(f"started-{os.getpid()}").touch()
        time.sleep(60)
        return []
'''

# A tree of many small files in several directories, so that -j 3 cuts
# it into several slices.
MANY = {f"pkg{d}/mod{f}.py": f"import os\nx = {f}\ndef g():\n    import sys  # noqa: QV001\n"
        for d in range(3) for f in range(12)}

TREES = {
    "findings, noqa and per-file-ignores": {
        **MANY,
        "pkg1/mod3.py": "x = 1  # noqa: X100\nx = 2\n",
        "pyproject.toml": '[tool.qv-lint.per-file-ignores]\n"pkg2/*" = ["X100"]\n',
    },
    "unreadable files and a failing plugin": {
        **MANY,
        "pkg0/bad.py": b"x = '\xff'\n",
        "pkg2/b_mod.py": "x = 1\n",
    },
    "no rule is selected": {**MANY, "pyproject.toml": '[tool.qv-lint]\nselect = ["NONE"]\n'},
    "a directory named like a Python file": {**MANY, "pkg1/sub.py/m.py": "x = 1\n"},
    "a broken link": {**MANY, "pkg1/gone.py": None},
    "a directory name that is not UTF-8": {**MANY, b"caf\xe9/m.py": "x = 1\n"},
    # Workers start in the project's directory, and import json from the library.
    "a module named like one of the standard library": {
        **MANY, "json.py": "raise SystemExit('this json.py is not the library one')\n"},
    "a query rule of the project": {
        **MANY,
        "pyproject.toml": '[tool.qv-lint.rules.Q100]\nquery = "(assignment) @finding"\n'
                          'message = "an assignment"\n',
    },
}

PLUGINS = ("--plugin", "rules:Lines", "--plugin", "rules:FailsOnB")

# The directory of the cache's files, below the project.
ENTRIES = f".qv_lint_cache/v{cache.FORMAT}"


@pytest.fixture
def lint(project):
    (project / "plugins").mkdir()
    (project / "plugins" / "rules.py").write_text(RULES)

    # A build tested in place is found through the inherited PYTHONPATH.
    inherited = [os.environ["PYTHONPATH"]] if os.environ.get("PYTHONPATH") else []
    pythonpath = os.pathsep.join([str(project / "plugins"), *inherited])

    def run(*args, env=None, background=False):
        command = [*QV_LINT, *args]
        options = dict(cwd=project, env={**os.environ, "PYTHONPATH": pythonpath, **(env or {})})
        if background:
            # A shell without job control starts background jobs with Ctrl-C
            # ignored, which the command would keep.
            return subprocess.Popen(
                command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL), **options)
        done = subprocess.run(command, capture_output=True, timeout=120, **options)
        return done.returncode, done.stdout, done.stderr

    return run


def make_tree(project, files):
    for relative, content in files.items():
        path = project / os.fsdecode(relative)
        path.parent.mkdir(parents=True, exist_ok=True)
        if content is None:
            path.symlink_to("missing")
        else:
            path.write_bytes(content if isinstance(content, bytes) else content.encode())


@pytest.mark.parametrize("tree", TREES.values(), ids=TREES.keys())
def test_workers_and_the_cache_print_what_one_plain_run_prints(lint, project, tree):
    make_tree(project, tree)
    plain = lint("-j", "1", "--no-cache", *PLUGINS)
    assert plain[1] or plain[2]  # the trees give findings or warnings
    assert lint("-j", "3", "--no-cache", *PLUGINS) == plain
    assert lint("-j", "3", *PLUGINS) == plain  # cold cache
    assert lint("-j", "1", *PLUGINS) == plain  # warm


def test_a_plugin_whose_code_cannot_be_read_fails_alike(lint, project):
    make_tree(project, MANY)
    args = ("--plugin", "rules:CodeFromEnvironment")
    assert lint("-j", "2", *args)[0] == 1  # fills the cache
    broken = {"QV_TEST_BREAK_CODE": "1"}
    plain = lint("-j", "1", "--no-cache", *args, env=broken)
    assert plain[0] == 2 and b"no code today" in plain[2]
    assert lint("-j", "3", "--no-cache", *args, env=broken) == plain
    assert lint("-j", "3", *args, env=broken) == plain  # every file cached


def test_a_worker_that_dies_ends_the_run(lint, project):
    make_tree(project, {**MANY, "pkg1/die.py": "x = 1\n"})
    status, stdout, stderr = lint("-j", "2", "--no-cache", "--plugin", "rules:KillsOnDie")
    assert (status, stdout) == (2, b"")
    assert b"a worker process ended (killed by signal 9) while checking the files from pkg" in stderr


def test_ctrl_c_leaves_no_worker_behind(lint, project):
    make_tree(project, MANY)
    process = lint("-j", "2", "--no-cache", "--plugin", "rules:Blocks", background=True)
    deadline = time.monotonic() + 60
    while len(list(project.glob("started-*"))) < 2:
        assert time.monotonic() < deadline and process.poll() is None
        time.sleep(0.05)
    process.send_signal(signal.SIGINT)
    process.communicate(timeout=30)
    assert process.returncode == 130
    for started in project.glob("started-*"):
        pid = int(started.name.removeprefix("started-"))
        with pytest.raises(ProcessLookupError):
            os.kill(pid, 0)


# --- the cache ----------------------------------------------------------------------------

def _edit(project):
    (project / "pkg0/mod1.py").write_text("y = 1\n")


def _same_size_edit(project):
    path = project / "pkg0/mod1.py"
    before = path.stat()
    text = path.read_text()
    path.write_text(text.replace("x = 1", "y = 1"))
    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))


def _touch(project):
    os.utime(project / "pkg0/mod1.py")


def _configure(project):
    (project / "pyproject.toml").write_text('[tool.qv-lint]\nignore = ["QV001"]\n')


def _change_plugin(project):
    rules = project / "plugins/rules.py"
    rules.write_text(rules.read_text().replace("line holds an x", "an x is here"))


def _corrupt(project):
    for entries in (project / ENTRIES).glob("*.json"):
        entries.write_bytes(entries.read_bytes()[:100])


def _other_format(project):
    for entries in (project / ENTRIES).glob("*.json"):
        entries.write_text(json.dumps({"format": 0, "entries": {"pkg0/mod1.py": [1, 2]}}))


def _poison(project):
    # Entries whose fields are of the wrong kind, for the file as it is.
    status = (project / "pkg0/mod1.py").stat()
    for entries in (project / ENTRIES).glob("*.json"):
        document = json.loads(entries.read_text())
        document["entries"]["pkg0/mod1.py"] = [
            status.st_size, status.st_mtime_ns, status.st_ino, 2**62, "",
            [["1", 1, "X1", "m"]]]
        entries.write_text(json.dumps(document))


def _change_query_rule(project):
    _declare_query_rule(project, "an x is assigned")


def _declare_query_rule(project, message):
    (project / "pyproject.toml").write_text(
        '[tool.qv-lint.rules.Q100]\nquery = """(assignment left: (identifier) @name\n'
        f'  (#eq? @name "x")) @finding"""\nmessage = "{message}"\n')


CHANGES = [_edit, _same_size_edit, _touch, _configure, _change_plugin, _corrupt, _other_format,
           _poison, _change_query_rule]


@pytest.mark.parametrize("change, selection", [
    *((change, ()) for change in CHANGES),
    # With a selection option the engine reads a configuration written for
    # the run, which leaves the rule tables out.
    (_change_query_rule, ("--extend-ignore", "QV002")),
], ids=[change.__name__[1:] for change in CHANGES] + ["change_query_rule_with_selection"])
def test_a_warm_run_prints_what_a_run_without_the_cache_prints(lint, project, change, selection):
    make_tree(project, MANY)
    _declare_query_rule(project, "x is assigned")
    lint(*PLUGINS, *selection)
    change(project)
    plain = lint("--no-cache", *PLUGINS, *selection)
    assert lint(*PLUGINS, *selection) == plain
    assert lint(*PLUGINS, *selection) == plain  # and from the entries just written


def test_the_cache_directory_is_tagged_and_ignored(lint, project):
    make_tree(project, MANY)
    lint()
    directory = project / ".qv_lint_cache"
    assert (directory / "CACHEDIR.TAG").read_text().startswith(
        "Signature: 8a477f597d28d172789f06886806bc55")
    assert (directory / ".gitignore").read_text() == "*\n"


def test_files_not_fully_checked_are_not_cached(lint, project):
    make_tree(project, {"a.py": "x = 1\n", "b.py": "x = 1\n", "bad.py": b"\xff"})
    lint(*PLUGINS)
    [entries] = (project / ENTRIES).glob("*.json")
    cached = json.loads(entries.read_text())["entries"]
    assert "a.py" in cached and "b.py" not in cached and "bad.py" not in cached


@pytest.mark.parametrize("where", ["option", "environment"])
def test_the_cache_directory_can_be_chosen(lint, project, tmp_path_factory, where):
    make_tree(project, MANY)
    chosen = tmp_path_factory.mktemp("elsewhere") / "cache"
    if where == "option":
        lint("--cache-dir", str(chosen))
    else:
        lint(env={cache.ENVIRONMENT_VARIABLE: str(chosen)})
    assert (chosen / "CACHEDIR.TAG").exists()
    assert not (project / ".qv_lint_cache").exists()


def test_an_unwritable_cache_gives_one_warning(lint, project):
    make_tree(project, MANY)
    (project / "blocker").write_text("")
    plain = lint("--no-cache", *PLUGINS)
    status, stdout, stderr = lint("--cache-dir", "blocker/cache", *PLUGINS)
    assert (status, stdout) == plain[:2]
    warning, rest = stderr.split(b"\n", 1)
    assert warning.startswith(b"qv-lint: warning: cannot write the cache in ")
    assert b"blocker/cache" in warning
    assert plain[2] == rest


def test_two_runs_at_once_keep_each_others_entries(lint, project):
    make_tree(project, MANY)
    runs = [lint(f"pkg{d}", background=True) for d in range(3)]
    for run in runs:
        run.communicate(timeout=120)
    [entries] = (project / ENTRIES).glob("*.json")
    assert sorted(json.loads(entries.read_text())["entries"]) == sorted(MANY)


@pytest.mark.parametrize("change", ["version", "config", "selection", "plugin source",
                                    "reference", "directory"])
def test_the_settings_key_changes_with_what_shapes_every_result(project, monkeypatch, change):
    # A package of its own per case: the interpreter keeps what it imported.
    package = "plugin_" + change.replace(" ", "_")
    make_tree(project, {"pyproject.toml": "[tool.qv-lint]\n", f"{package}/__init__.py": "",
                        f"{package}/rule.py": "class Rule:\n    code = 'X1'\n"})
    monkeypatch.syspath_prepend(project)
    Rule = importlib.import_module(f"{package}.rule").Rule

    def key():
        return cache.settings_key(config_file=project / "pyproject.toml",
                                  working_directory=pathlib.Path.cwd(),
                                  selection=["QV*"] if change != "selection" or not changed
                                  else ["X*"],
                                  rules=[Rule()], plugin_references=references)

    references, changed = ["plugin_pkg.rule:Rule"], False
    before = key()
    changed = True
    if change == "version":
        monkeypatch.setattr(cache, "_package_identity", lambda: "another version")
    elif change == "config":
        (project / "pyproject.toml").write_text("[tool.qv-lint]\nignore = []\n")
    elif change == "plugin source":
        (project / package / "helpers.py").write_text("")
    elif change == "reference":
        references = ["plugin_pkg.rule:Other"]
    elif change == "directory":
        (project / "sub").mkdir()
        monkeypatch.chdir(project / "sub")
    assert key() != before


# --- shards -------------------------------------------------------------------------------

def test_shards_together_hold_every_finding_once(lint, project):
    make_tree(project, MANY)
    whole = lint("--no-cache", *PLUGINS)[1].splitlines()
    parts = [lint("--shard", f"{k}/3", *PLUGINS)[1].splitlines() for k in (1, 2, 3)]
    assert all(parts)
    assert sorted(line for part in parts for line in part) == sorted(whole)


@pytest.mark.parametrize("value", ["0/2", "3/2", "1", "a/b", "1/0"])
def test_a_shard_must_be_k_of_n(lint, value):
    status, _, stderr = lint("--shard", value)
    assert status == 2 and b"--shard" in stderr


# --- discovery for the command ------------------------------------------------------------

def test_discovery_finds_what_check_files_checks(project):
    make_tree(project, {**MANY, ".venv/x.py": "", b"caf\xe9/m.py": "", b"pkg1/caf\xe9.py": ""})

    class EveryFile:
        code, test_only, allow_noqa = "X1", False, False

        def check(self, path, text):
            return [Violation(path, 1, 1, "X1", "")]

    files, skipped = _native.discover_files(".")
    checked = [finding.file_path for finding in check_files(["."], [EveryFile()])
               if finding.code == "X1"]
    # A path that is not UTF-8 comes as bytes; findings show it with U+FFFD.
    assert files[0] == b"caf\xe9/m.py"
    assert [f.decode("utf-8", "replace") if isinstance(f, bytes) else f for f in files] == checked
    assert skipped == [(b"pkg1/caf\xe9.py", "name is not UTF-8")]
