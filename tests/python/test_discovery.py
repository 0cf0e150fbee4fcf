"""Which files a run checks, in which order, and which of them are test files."""

import os
import subprocess
import sys

import pytest

from qv_linter import check_files

TREE = {
    "a.py": "",
    "notes.txt": "",
    "src/app.py": "",
    "src/.venv/y.py": "",
    "src/sub/.venv/z.py": "",
    ".venv/lib/x.py": "",
    ".git/hooks/h.py": "",
    "__pycache__/c.py": "",
    "pkg.egg-info/e.py": "",
}


def checked(plugin_rule, paths, **attributes):
    """The path texts that a plugin rule is called with, in order."""
    rule = plugin_rule(**attributes)
    check_files(paths, [rule])
    return rule.calls


# Exclusions are anchored at the input directory: with ".", src/.venv stays.
FROM_ROOT = ["a.py", "src/.venv/y.py", "src/app.py", "src/sub/.venv/z.py"]


@pytest.mark.parametrize(
    ("spelling", "found"),
    [
        (".", FROM_ROOT),
        ("./", FROM_ROOT),
        (".//", FROM_ROOT),
        ("src", ["src/app.py", "src/sub/.venv/z.py"]),
        ("./src", ["src/app.py", "src/sub/.venv/z.py"]),
        ("src/", ["src/app.py", "src/sub/.venv/z.py"]),
        ("src//sub", []),
        ("src//sub/", []),
        ("src/sub/.venv", ["src/sub/.venv/z.py"]),
    ],
)
def test_default_exclusions_hold_however_the_directory_is_spelt(
    make_files, plugin_rule, spelling, found
):
    make_files(TREE)
    assert checked(plugin_rule, [spelling]) == found


def test_absolute_directory(make_files, plugin_rule):
    root = make_files(TREE)
    assert checked(plugin_rule, [str(root)]) == [f"{root}/{path}" for path in FROM_ROOT]


def test_configured_exclusions_replace_the_defaults(make_files, plugin_rule):
    make_files(
        {
            **TREE,
            "pyproject.toml": '[tool.qv-lint]\nexclude = ["src/**", "[oops", "*.egg-info/*"]\n',
        }
    )
    assert checked(plugin_rule, ["."]) == [
        ".git/hooks/h.py",
        ".venv/lib/x.py",
        "__pycache__/c.py",
        "a.py",
    ]


def test_files_named_directly_are_always_checked(make_files, plugin_rule, capfd):
    make_files(TREE)
    paths = [".venv/lib/x.py", "./src/app.py", "notes.txt", "missing.py", "a.py", "a.py"]
    assert checked(plugin_rule, paths) == [".venv/lib/x.py", "./src/app.py", "a.py", "a.py"]
    assert capfd.readouterr().err == ""


def test_walk_order_and_directories_named_like_modules(make_files, plugin_rule, capfd):
    names = ["src/b.py", "src/a.py", "src/A.py", "src/a/z.py", "src/pkg.py/m.py"]
    make_files(dict.fromkeys(names, ""))
    assert checked(plugin_rule, ["src"]) == [
        "src/A.py",
        "src/a/z.py",
        "src/a.py",
        "src/b.py",
        "src/pkg.py/m.py",
    ]
    assert capfd.readouterr().err == (
        "Warning: could not read src/pkg.py: Is a directory (os error 21)\n"
    )


@pytest.mark.parametrize("name", ["w[1]", "a*b", "q?", "[", "]x", "[!a]"])
def test_directory_names_with_pattern_characters_are_literal(make_files, plugin_rule, name):
    make_files({f"{name}/m.py": "", f"{name}/.venv/v.py": "", "other/o.py": "", "w1/n.py": ""})
    assert checked(plugin_rule, [name]) == [f"{name}/m.py"]
    assert checked(plugin_rule, [f"./{name}/"]) == [f"{name}/m.py"]


def test_symbolic_link_cycles_end(make_files, plugin_rule):
    root = make_files({"pkg/m.py": "", "pkg/sub/n.py": ""})
    os.symlink("..", root / "pkg/sub/up")
    os.symlink("../pkg", root / "pkg/again")
    assert checked(plugin_rule, ["pkg"]) == ["pkg/m.py", "pkg/sub/n.py"]


def test_linked_directories_are_followed(make_files, plugin_rule):
    root = make_files({"real/m.py": "", "src/a.py": ""})
    os.symlink("../real", root / "src/linked")
    assert checked(plugin_rule, ["src"]) == ["src/a.py", "src/linked/m.py"]


def test_named_pipe_does_not_block_the_run(project):
    # In a child process, so that a blocking open fails the test instead of
    # hanging it.
    (project / "a.py").write_text("")
    os.mkfifo(project / "pipe.py")
    script = (
        "from qv_linter import check_files\n"
        "class Rule:\n"
        "    code, test_only, allow_noqa = 'X1', False, False\n"
        "    def check(self, path, text):\n"
        "        print(path)\n"
        "        return []\n"
        "check_files(['.', 'pipe.py'], [Rule()])\n"
    )
    done = subprocess.run(
        [sys.executable, "-c", script], cwd=project, capture_output=True, text=True, timeout=60
    )
    assert done.returncode == 0
    assert done.stdout == "a.py\n"
    assert done.stderr == "Warning: could not read pipe.py: not a regular file\n"


def test_test_only_rules_run_on_test_files(make_files, plugin_rule):
    files = [
        "conftest.py",
        "src/app.py",
        "src/test_app.py",
        "src/app_test.py",
        "src/_test.py",
        "src/test.py",
        "test/x.py",
        "tests/util.py",
        "Tests/x.py",
        "my_tests/x.py",
    ]
    root = make_files(dict.fromkeys(files, ""))
    assert checked(plugin_rule, ["."], test_only=True) == [
        "src/_test.py",
        "src/app_test.py",
        "src/test_app.py",
        "tests/util.py",
    ]
    # The whole path counts: a directory named tests above the input marks all.
    assert len(checked(plugin_rule, [str(root / "src")], test_only=True)) == 3
    nested = make_files({"tests/proj/src/app.py": ""})
    assert checked(plugin_rule, [str(nested / "tests/proj")], test_only=True) == [
        f"{nested}/tests/proj/src/app.py"
    ]
