"""The hook that .pre-commit-hooks.yaml publishes, run by pre-commit on a commit.

pre-commit would install a hook named by repository into an environment of
its own, from a package index; the test declares the same hook as a local one
instead, with the installed qv-lint on PATH.
"""

import os
import pathlib
import subprocess
import sys

import pytest
import yaml

REPOSITORY = pathlib.Path(__file__).parents[2]
HOOK_KEYS = ("id", "name", "entry", "args", "language", "types")

GOOD = "import os\n\n\ndef cwd():\n    return os.getcwd()\n"
BAD = "def cwd():\n    import os\n    return os.getcwd()\n"


def local_hook_config() -> str:
    (hook,) = yaml.safe_load((REPOSITORY / ".pre-commit-hooks.yaml").read_text())
    local_hook = {key: hook[key] for key in HOOK_KEYS}
    return yaml.safe_dump({"repos": [{"repo": "local", "hooks": [local_hook]}]})


def directory_with_qv_lint(scratch: pathlib.Path) -> pathlib.Path:
    """The installed command's directory; where the interpreter has none (a
    build tested in place), one with a script that runs the package."""
    installed = pathlib.Path(sys.executable).with_name("qv-lint")
    if installed.exists():
        return installed.parent
    scratch.mkdir()
    script = scratch / "qv-lint"
    script.write_text(f'#!/bin/sh\nexec "{sys.executable}" -m qv_linter "$@"\n')
    script.chmod(0o755)
    return scratch


@pytest.fixture
def git(tmp_path):
    """Runs git, or pre-commit through this interpreter, in a new repository
    whose commits run the hook."""
    repo = tmp_path / "repo"
    repo.mkdir()
    env = {
        **os.environ,
        "PATH": f"{directory_with_qv_lint(tmp_path / 'bin')}{os.pathsep}{os.environ['PATH']}",
        "PRE_COMMIT_HOME": str(tmp_path / "pre-commit-cache"),
        "GIT_CONFIG_GLOBAL": os.devnull,
        "GIT_CONFIG_NOSYSTEM": "1",
        "GIT_AUTHOR_NAME": "Test", "GIT_AUTHOR_EMAIL": "test@example.invalid",
        "GIT_COMMITTER_NAME": "Test", "GIT_COMMITTER_EMAIL": "test@example.invalid",
    }

    def run(*args, pre_commit=False):
        command = [sys.executable, "-m", "pre_commit", *args] if pre_commit else ["git", *args]
        return subprocess.run(command, cwd=repo, env=env, capture_output=True, text=True,
                              timeout=120)

    assert run("init", "--quiet").returncode == 0
    (repo / ".pre-commit-config.yaml").write_text(local_hook_config())
    installed = run("install", pre_commit=True)
    assert installed.returncode == 0, installed.stderr
    return repo, run


def test_a_commit_with_findings_fails_and_a_clean_one_passes(git):
    repo, run = git
    source = repo / "pkg" / "module.py"
    source.parent.mkdir()
    source.write_text(BAD)
    run("add", ".")
    refused = run("commit", "--quiet", "-m", "bad")
    assert refused.returncode != 0
    assert "pkg/module.py:2:5: QV001 " in refused.stdout + refused.stderr
    assert run("rev-parse", "--verify", "--quiet", "HEAD").returncode != 0

    source.write_text(GOOD)
    run("add", ".")
    accepted = run("commit", "--quiet", "-m", "good")
    assert accepted.returncode == 0, accepted.stdout + accepted.stderr
    assert "Passed" in accepted.stdout + accepted.stderr

    # The hook names the changed files; what the project excludes stays unchecked.
    (repo / "pyproject.toml").write_text('[tool.qv-lint]\nexclude = ["*/migrations/*"]\n')
    migration = repo / "app" / "migrations" / "0001.py"
    migration.parent.mkdir(parents=True)
    migration.write_text(BAD)
    run("add", ".")
    excluded = run("commit", "--quiet", "-m", "migration")
    assert excluded.returncode == 0, excluded.stdout + excluded.stderr
