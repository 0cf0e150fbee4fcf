"""The language server with a real editor: Neovim's built-in client, headless."""

import json
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

pytest.importorskip("pygls", reason="the server's framework is not installed for this interpreter")

NVIM = shutil.which("nvim")
SCRIPT = pathlib.Path(__file__).with_name("neovim_session.lua")
_CONSOLE_SCRIPT = pathlib.Path(sys.executable).with_name("qv-lint-server")
SERVER = [str(_CONSOLE_SCRIPT)] if _CONSOLE_SCRIPT.exists() else [sys.executable, "-m", "qv_linter.server"]
# A sanitizer runtime preloaded for the extension is the server's business;
# Neovim itself is not built for it.
_SERVER_ONLY = ("LD_PRELOAD",)


@pytest.mark.skipif(NVIM is None, reason="Neovim is not installed")
def test_neovim_sees_diagnostics_change_with_the_buffer(tmp_path):
    source = tmp_path / "a.py"
    source.write_text('def f():\n    s = "é"; import os\n', encoding="utf-8")
    (tmp_path / "pyproject.toml").write_text(
        '[tool.qv-lint.rules.X100]\nmessage = "len() compared with 0"\npattern = "len($X) == 0"\n'
        'fix = "not $X"\n')
    result_file = tmp_path / "result.json"
    run = subprocess.run([NVIM, "--headless", "--clean", "-c", f"luafile {SCRIPT}"],
                         env=_editor_env(tmp_path, source, result_file), cwd=tmp_path,
                         capture_output=True, timeout=180)
    result = json.loads(result_file.read_text())
    assert run.returncode == 0, (result.get("failure"), run.stderr)

    first, edited, saved, below_form_feed = result["snapshots"]
    # (code, line, byte column, end line, end byte column, source), 0-based:
    # the server's UTF-16 columns come back to Neovim's bytes.
    assert first == [["QV001", 1, 14, 1, 23, "qv-lint"]]
    assert edited == [["QV001", 2, 4, 2, 14, "qv-lint"], ["QV001", 5, 12, 5, 21, "qv-lint"]]
    assert saved == edited
    assert below_form_feed == [["QV001", 2, 11, 2, 20, "qv-lint"]]
    assert source.read_text(encoding="utf-8").endswith("é = 1; import re\n")
    assert result["exit_status"] == 0


def _editor_env(home, source, result_file):
    env = {name: value for name, value in os.environ.items() if not name.startswith("NVIM")}
    server_env = {name: env.pop(name) for name in _SERVER_ONLY if name in env}
    return {**env, "QV_SERVER_CMD": json.dumps(SERVER), "QV_SERVER_ENV": json.dumps(server_env),
            "QV_FILE": str(source), "QV_RESULT": str(result_file),
            "HOME": str(home), "XDG_STATE_HOME": str(home), "XDG_CACHE_HOME": str(home)}
