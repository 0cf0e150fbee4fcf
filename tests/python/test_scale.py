"""Worker processes, the result cache and shards: the same output as one plain run."""

import importlib
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

import pytest

from qv_linter import Violation, _native, cache, check_files
from qv_linter._native import QueryRule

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


class Word(Lines):
    """Reports each line holding its word; made by another module."""

    def __init__(self, code, word):
        self.code, self.word = code, word

    def check(self, path, text):
        return [Violation(path, number, 1, self.code, f"line holds {self.word}")
                for number, line in enumerate(text.splitlines(), 1) if self.word in line]


class AboutTheIndex(Lines):
    """Checking any file, reports one finding on z_index.py, then one on the file."""
    code = "X400"
    allow_noqa = False

    def check(self, path, text):
        if pathlib.Path(path).name == "z_index.py":
            return []
        return [Violation("z_index.py", 1, 1, self.code, f"indexes {path}"),
                Violation(path, 1, 1, self.code, "is indexed")]


class AboutTheIndexNoqa(AboutTheIndex):
    allow_noqa = True


class EveryFile(Lines):
    """One finding per file checked, by the process that checked it."""
    code = "X600"

    def check(self, path, text):
        return [Violation(path, 1, 1, self.code, f"checked by {os.getpid()}")]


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

# A rule object made in a module of its own from a class of another.
INSTANCES = "from rules import Word\n\nASSIGN = Word('X500', '= 1')\n"

PLUGINS = ("--plugin", "rules:Lines", "--plugin", "rules:FailsOnB",
           "--plugin", "instances:ASSIGN")

# The directory of the cache's files, below the project.
ENTRIES = f".qv_lint_cache/v{cache.FORMAT}"


@pytest.fixture
def lint(project):
    (project / "plugins").mkdir()
    (project / "plugins" / "rules.py").write_text(RULES)
    (project / "plugins" / "instances.py").write_text(INSTANCES)

    # A build tested in place is found through the inherited PYTHONPATH.
    inherited = [os.environ["PYTHONPATH"]] if os.environ.get("PYTHONPATH") else []
    pythonpath = os.pathsep.join([str(project / "plugins"), *inherited])

    def run(*args, env=None, background=False, input=b"", cwd=None):
        command = [*QV_LINT, *args]
        options = dict(cwd=cwd or project, env={**os.environ, "PYTHONPATH": pythonpath, **(env or {})})
        if background:
            # A shell without job control starts background jobs with Ctrl-C
            # ignored, which the command would keep.
            return subprocess.Popen(
                command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL), **options)
        done = subprocess.run(command, capture_output=True, timeout=120, input=input, **options)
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


def _running(pid) -> bool:
    """Whether the process exists and has not ended (a zombie has)."""
    try:
        state = pathlib.Path(f"/proc/{pid}/stat").read_text().rpartition(")")[2].split()[0]
    except (FileNotFoundError, ProcessLookupError):
        return False
    return state not in ("Z", "X")


def _stopped(pid) -> bool:
    return pathlib.Path(f"/proc/{pid}/stat").read_text().rpartition(")")[2].split()[0] == "T"


def _catches(pid, signum) -> bool:
    """Whether the process has a handler of its own for the signal (Python
    installs its SIGINT handler a while after the process starts)."""
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("SigCgt:"):
            return bool(int(line.split()[1], 16) >> (signum - 1) & 1)
    return False


def _wait_until(condition, seconds=30):
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline
        time.sleep(0.05)


@pytest.mark.parametrize("signum, status", [
    (signal.SIGINT, 130), (signal.SIGTERM, -signal.SIGTERM), (signal.SIGHUP, -signal.SIGHUP),
    (signal.SIGKILL, -signal.SIGKILL)])
def test_no_worker_outlives_the_command(lint, project, signum, status):
    make_tree(project, MANY)
    process = lint("-j", "2", "--no-cache", "--plugin", "rules:Blocks", background=True)
    _wait_until(lambda: len(list(project.glob("started-*"))) == 2 or process.poll() is not None)
    workers = [int(started.name.removeprefix("started-")) for started in project.glob("started-*")]
    assert len(workers) == 2
    process.send_signal(signum)
    _, stderr = process.communicate(timeout=30)
    assert process.returncode == status
    _wait_until(lambda: not any(map(_running, workers)), seconds=5)
    assert b"Traceback" not in stderr


def test_ctrl_z_stops_the_workers_with_the_command(lint, project):
    make_tree(project, MANY)
    process = lint("-j", "2", "--no-cache", "--plugin", "rules:Blocks", background=True)
    _wait_until(lambda: len(list(project.glob("started-*"))) == 2)
    workers = [int(started.name.removeprefix("started-")) for started in project.glob("started-*")]
    process.send_signal(signal.SIGTSTP)
    _wait_until(lambda: all(map(_stopped, [process.pid, *workers])), seconds=5)
    process.send_signal(signal.SIGCONT)
    _wait_until(lambda: not any(map(_stopped, [process.pid, *workers])), seconds=5)
    process.send_signal(signal.SIGINT)
    process.communicate(timeout=30)
    assert process.returncode == 130


QUADRATIC_RULE = ('[tool.qv-lint.rules.Q100]\n'
                  'query = "(module (expression_statement) @a (expression_statement) @b) @finding"\n'
                  'message = "a pair of statements"\n')
STATEMENTS = "".join(f"f({number})\n" for number in range(1000))


def test_ctrl_c_ends_a_query_that_works_long_at_once(lint, project):
    # Each file takes the rule to its work bound; many of them take long.
    make_tree(project, {"pyproject.toml": QUADRATIC_RULE,
                        **{f"m{number}.py": STATEMENTS for number in range(60)}})
    process = lint("-j", "1", "--no-cache", background=True)
    # A slow start (under the sanitizers, say) must not meet Ctrl-C before
    # Python does.
    _wait_until(lambda: _catches(process.pid, signal.SIGINT))
    time.sleep(1)
    process.send_signal(signal.SIGINT)
    start = time.monotonic()
    process.communicate(timeout=60)
    assert process.returncode == 130 and time.monotonic() - start < 5


def test_no_more_workers_start_than_there_are_cpus(lint, project):
    make_tree(project, MANY)
    status, stdout, _ = lint("-j", "100", "--no-cache", "--plugin", "rules:EveryFile",
                             "--select", "X600")
    workers = {line.rpartition(b" ")[2] for line in stdout.splitlines()}
    assert status == 1 and 1 <= len(workers) <= (os.process_cpu_count() or 1)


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
            status.st_size, status.st_mtime_ns, status.st_ctime_ns, status.st_ino, 2**62, "",
            [["1", 1, "X1", "m"]]]
        entries.write_text(json.dumps(document))


def _change_plugin_instance(project):
    instances = project / "plugins/instances.py"
    instances.write_text(instances.read_text().replace("'= 1'", "'= 2'"))


def _nest_deeply(project):
    for entries in (project / ENTRIES).glob("*.json"):
        entries.write_text("[" * 100_000 + "]" * 100_000)


def _reproducible_extract(project):
    # As extracting an archive made with fixed times over an earlier one does:
    # the same size, time stamps and inode, other contents.
    path = project / "pkg0/mod2.py"
    path.write_text(path.read_text().replace("x = 2", "y = 2"))
    os.utime(path, ns=(ARCHIVE_TIME_NS, ARCHIVE_TIME_NS))


def _make_unreadable(project):
    (project / "pkg0/mod2.py").chmod(0)


def _change_query_rule(project):
    _declare_query_rule(project, "an x is assigned")


def _declare_query_rule(project, message):
    (project / "pyproject.toml").write_text(
        '[tool.qv-lint.rules.Q100]\nquery = """(assignment left: (identifier) @name\n'
        f'  (#eq? @name "x")) @finding"""\nmessage = "{message}"\n')


def _break_query_rule(project):
    (project / "pyproject.toml").write_text(
        '[tool.qv-lint.rules.Q100]\nquery = "(assignment left: (nope) @finding)"\nmessage = "m"\n')


CHANGES = [_edit, _same_size_edit, _touch, _configure, _change_plugin, _corrupt, _other_format,
           _poison, _change_query_rule, _break_query_rule, _change_plugin_instance, _nest_deeply,
           _reproducible_extract, _make_unreadable]

ARCHIVE_TIME_NS = 1_577_836_800 * 10**9  # 2020-01-01


@pytest.mark.parametrize("change, selection", [
    *((change, ()) for change in CHANGES),
    # With a selection option the engine reads a configuration written for
    # the run, which leaves the rule tables out.
    (_change_query_rule, ("--extend-ignore", "QV002")),
], ids=[change.__name__[1:] for change in CHANGES] + ["change_query_rule_with_selection"])
def test_a_warm_run_prints_what_a_run_without_the_cache_prints(lint, project, change, selection):
    make_tree(project, MANY)
    os.utime(project / "pkg0/mod2.py", ns=(ARCHIVE_TIME_NS, ARCHIVE_TIME_NS))
    _declare_query_rule(project, "x is assigned")
    lint(*PLUGINS, *selection)
    change(project)
    plain = lint("--no-cache", *PLUGINS, *selection)
    assert lint(*PLUGINS, *selection) == plain
    assert lint(*PLUGINS, *selection) == plain  # and from the entries just written


@pytest.mark.parametrize("rule", ["AboutTheIndex", "AboutTheIndexNoqa"])
@pytest.mark.parametrize("jobs", ["1", "2"])
def test_findings_about_other_files_come_back_from_the_cache(lint, project, rule, jobs):
    # Whether or not noqa comments in z_index.py may silence what the other
    # files' checks say about it.
    make_tree(project, {"a.py": "a = 1\n", "b.py": "b = 1\n", "z_index.py": "z = 1\n"})
    args = ("-j", jobs, "--plugin", f"rules:{rule}", "a.py", "b.py", "z_index.py")
    plain = lint("--no-cache", *args)
    assert plain[0] == 1 and plain[1].count(b"z_index.py:1:1: X400") == 2
    assert lint(*args) == plain  # cold
    assert lint(*args) == plain  # warm
    (project / "z_index.py").write_text("z = 1  # noqa: X400\n")
    plain = lint("--no-cache", *args)
    assert lint(*args) == plain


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


def _copy_with_new_times(source, destination):
    # shutil.copy, unlike the default copy2, leaves the times to the copy.
    shutil.copytree(source, destination, copy_function=shutil.copy,
                    ignore=shutil.ignore_patterns(".qv_lint_cache"))


def _mark_cached_messages(directory):
    for entries in (directory / f"v{cache.FORMAT}").glob("*.json"):
        document = json.loads(entries.read_text())
        for entry in document["entries"].values():
            for finding in entry[-1]:
                finding[3] += " [restored]"
        entries.write_text(json.dumps(document))


def test_a_cache_restored_into_a_fresh_checkout_elsewhere_applies(lint, project, tmp_path):
    # As a CI job restores an earlier job's cache into its own checkout:
    # another directory, new times and inodes, the cache kept apart.
    make_tree(project, {**MANY, "tests/test_a.py": "def test_a(x):\n    if x:\n        pass\n"})
    _declare_query_rule(project, "x is assigned")
    lint()
    clone = tmp_path / "elsewhere" / "clone"
    _copy_with_new_times(project, clone)
    changed = clone / "pkg0/mod1.py"
    changed.write_text(changed.read_text().replace("x = 1", "x = 7"))  # the same size

    # Marked entries show which findings came from the cache.
    marked = tmp_path / "marked"
    shutil.copytree(project / ".qv_lint_cache", marked)
    _mark_cached_messages(marked)
    status, stdout, _ = lint(cwd=clone, env={cache.ENVIRONMENT_VARIABLE: str(marked)})
    findings = [line for line in stdout.splitlines() if re.match(rb"[\w/]+\.py:\d+:", line)]
    assert status == 1 and {line.partition(b":")[0] for line in findings} == {
        *(name.encode() for name in MANY), b"tests/test_a.py"}
    for line in findings:
        assert line.endswith(b" [restored]") != line.startswith(b"pkg0/mod1.py:"), line

    restored = tmp_path / "restored"
    shutil.copytree(project / ".qv_lint_cache", restored)
    warm = lint("--cache-dir", str(restored), cwd=clone)
    assert warm == lint("--no-cache", cwd=clone)
    # No other settings: the entries were refreshed in place.
    assert len(list((restored / f"v{cache.FORMAT}").glob("*.json"))) == 1


@pytest.mark.parametrize("rules", [[], [QueryRule("X1", "(identifier) @finding", "m")]],
                         ids=["built-in", "query rule"])
def test_the_settings_key_leaves_out_the_directory_without_plugin_rules(
        project, monkeypatch, rules):
    def key():
        return cache.settings_key(config_file=None, working_directory=pathlib.Path.cwd(),
                                  selection=None, rules=rules, plugin_references=[])

    monkeypatch.chdir(project)
    before = key()
    (project / "sub").mkdir()
    monkeypatch.chdir(project / "sub")
    assert key() == before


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

SHARDED = {**MANY, "tool": "x = 1\n", "bin/run": "x = 2\n"}


def test_shards_together_hold_every_finding_once(lint, project):
    # Scripts named on the command line and standard input belong to one
    # shard each too.
    make_tree(project, SHARDED)
    args = (*PLUGINS, ".", "tool", "bin/run", "-")
    whole = lint("--no-cache", *args, input=b"x = 3\n")[1].splitlines()
    parts = [lint("--shard", f"{k}/3", *args, input=b"x = 3\n")[1].splitlines()
             for k in (1, 2, 3)]
    assert all(parts)
    assert sorted(line for part in parts for line in part) == sorted(whole)


SHOWN_CASES = {  # files, links, paths named besides . tool -
    "plain": ({}, {}, ()),
    "a dangling link": ({}, {"pkg1/gone.py": "missing"}, ()),
    "a directory reached twice": ({}, {"again": "pkg0"}, ("again", "pkg1/mod1.py")),
    "a name that is not UTF-8": ({b"pkg2/caf\xe9.py": "x = 1\n"}, {}, ()),
}


@pytest.mark.parametrize("shard", [(), ("--shard", "2/3")], ids=["whole", "shard"])
@pytest.mark.parametrize("files, links, named", SHOWN_CASES.values(), ids=SHOWN_CASES.keys())
def test_show_files_lists_exactly_what_a_run_checks(lint, project, files, links, named, shard):
    make_tree(project, {**SHARDED, **files})
    for name, target in links.items():
        (project / name).symlink_to(target)
    args = (*shard, ".", "tool", *named, "-")
    status, stdout, stderr = lint("--no-cache", "--plugin", "rules:EveryFile",
                                  "--select", "X600", *args, input=b"x = 1\n")
    checked = [line.split(b":")[0] for line in stdout.splitlines()]
    shown = lint("--show-files", *args)
    assert sorted(shown[1].splitlines()) == sorted(checked)
    assert len(set(checked)) == len(checked)
    assert shown[0] == (2 if status == 2 else 0)
    assert shown[2] == b"".join(line + b"\n" for line in stderr.splitlines()
                                if line.startswith(b"qv-lint: warning"))


def _fifo_with(path, text):
    os.mkfifo(path)

    def write():
        with open(path, "w") as fifo:
            fifo.write(text)

    threading.Thread(target=write, daemon=True).start()


INLINE_IMPORT = "def f():\n    import os\n"


@pytest.mark.parametrize("name", ["x.py", "x"])
def test_a_named_pipe_given_is_read_as_the_text_to_check(lint, project, name):
    _fifo_with(project / name, INLINE_IMPORT)
    status, stdout, _ = lint("--no-cache", name)
    assert (status, stdout.split(b": ", 1)[0]) == (1, f"{name}:2:5".encode())


def test_a_named_pipe_found_in_a_directory_is_passed_over(lint, project):
    make_tree(project, {"pkg/a.py": INLINE_IMPORT})
    os.mkfifo(project / "pkg/waiting.py")  # no writer: reading it would never end
    status, stdout, _ = lint("--no-cache", "pkg")
    assert (status, stdout.splitlines()) == (1, [b"pkg/a.py:2:5: QV001 Imports must be at module top level"])
    assert lint("--show-files", "pkg")[:2] == (0, b"pkg/a.py\n")


def test_a_process_substitution_is_read_as_the_text_to_check(project):
    command = " ".join(QV_LINT) + f" --no-cache <(printf '{INLINE_IMPORT}')"
    done = subprocess.run(["bash", "-c", command], cwd=project, capture_output=True, timeout=60)
    assert done.returncode == 1 and re.match(rb"/dev/fd/\d+:2:5: QV001", done.stdout)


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
