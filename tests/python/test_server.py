"""The language server, spoken to over pipes as an editor would."""

import contextlib
import itertools
import json
import os
import pathlib
import queue
import subprocess
import sys
import threading
import time

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

pytest.importorskip("pygls", reason="the server's framework is not installed for this interpreter")

from lsprotocol import types

from qv_linter.server import framing
from qv_linter.server.positions import Text
from qv_linter.server.settings import Settings, read_settings

# The installed console script; where the interpreter has none (a build
# tested in place, as the hardening runs do), the same program as a module.
_SCRIPT = pathlib.Path(sys.executable).with_name("qv-lint-server")
# -P: the server starts in a test's directory, which must not be on its
# import path (as it is not for the installed script).
SERVER = (str(_SCRIPT),) if _SCRIPT.exists() else (sys.executable, "-P", "-m", "qv_linter.server")

# Generous: the hardening runs the suite under a sanitizer and a debug build.
WAIT = 60.0


def frame(body: bytes) -> bytes:
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


class Session:
    """One server process; notifications and the server's requests are queued."""

    def __init__(self, cwd, env=None):
        self.process = subprocess.Popen(
            SERVER, cwd=cwd, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE)
        self._ids = itertools.count(1)
        self._responses = {}
        self._arrived = threading.Condition()
        self.incoming = queue.Queue()  # notifications and requests from the server
        self.seen = []  # every message taken from incoming, in order
        self._backlog = []  # those of them no one asked for yet
        self.garbage = []  # what no server should write to its output
        self.stderr = []
        self._readers = [threading.Thread(target=self._read, daemon=True),
                         threading.Thread(target=lambda: self.stderr.extend(self.process.stderr),
                                          daemon=True)]
        for reader in self._readers:
            reader.start()

    def _read(self):
        stream = self.process.stdout
        while True:
            length = None
            while (line := stream.readline()) not in (b"\r\n", b""):
                name, _, value = line.partition(b":")
                if name.lower() == b"content-length":
                    length = int(value)
                elif name.lower() != b"content-type":
                    self.garbage.append(line)
            if not line or length is None:
                self.incoming.put(None)
                return
            message = json.loads(stream.read(length))
            if "method" in message:
                self.incoming.put(message)
            elif "id" not in message:  # JSON-RPC wants "id": null where it was unreadable
                self.garbage.append(message)
            else:
                with self._arrived:
                    self._responses[message["id"]] = message
                    self._arrived.notify_all()

    def send_raw(self, data: bytes):
        self.process.stdin.write(data)
        self.process.stdin.flush()

    def send(self, message: dict):
        self.send_raw(frame(json.dumps({"jsonrpc": "2.0", **message}).encode()))

    def notify(self, method, params=None):
        self.send({"method": method, "params": params or {}})

    def request(self, method, params=None) -> dict:
        """The whole response message, result or error."""
        request_id = next(self._ids)
        self.send({"id": request_id, "method": method, "params": params or {}})
        return self.response(request_id)

    def response(self, request_id) -> dict:
        deadline = time.monotonic() + WAIT
        with self._arrived:
            while request_id not in self._responses:
                if not self._arrived.wait(deadline - time.monotonic()):
                    raise AssertionError(f"no response to {request_id}; stderr: {self.stderr}")
            return self._responses.pop(request_id)

    def initialize(self, root, capabilities=None, options=None) -> dict:
        reply = self.request("initialize", {
            "processId": os.getpid(), "rootUri": pathlib.Path(root).as_uri(),
            "capabilities": capabilities or {}, "initializationOptions": options or {}})
        self.notify("initialized")
        return reply["result"]

    def next_message(self, methods, where=lambda params: True, wait=WAIT) -> dict:
        """The first message not taken yet of that method (or one of those) whose params satisfy where."""
        def wanted(message):
            return message["method"] in ((methods,) if isinstance(methods, str) else methods) \
                and where(message.get("params"))

        for message in self._backlog:
            if wanted(message):
                self._backlog.remove(message)
                return message
        deadline = time.monotonic() + wait
        while (left := deadline - time.monotonic()) > 0:
            try:
                message = self.incoming.get(timeout=left)
            except queue.Empty:
                break
            if message is None:
                raise AssertionError(f"the server ended; stderr: {b''.join(self.stderr)!r}")
            self.seen.append(message)
            if wanted(message):
                return message
            self._backlog.append(message)
        raise AssertionError(f"no {methods} within {wait} s; seen: {self.seen[-5:]}")

    def diagnostics(self, uri, version=None) -> list:
        """The next diagnostics published for uri (and version, when given)."""
        def wanted(params):
            return params["uri"] == uri and (version is None or params.get("version") == version)
        return self.next_message("textDocument/publishDiagnostics", wanted)["params"]["diagnostics"]

    def log_message(self, containing: str, wait=WAIT) -> str:
        return self.next_message("window/logMessage", lambda params: containing in params["message"],
                                 wait)["params"]["message"]

    def open(self, path, text, version=1):
        uri = pathlib.Path(path).as_uri()
        self.notify("textDocument/didOpen", {"textDocument": {
            "uri": uri, "languageId": "python", "version": version, "text": text}})
        return uri

    def change(self, uri, version, text):
        self.notify("textDocument/didChange", {
            "textDocument": {"uri": uri, "version": version},
            "contentChanges": [{"text": text}]})

    def finish(self, wait=WAIT) -> int:
        """Shut down and exit in order; the exit status."""
        assert self.request("shutdown")["result"] is None
        self.notify("exit")
        return self.process.wait(wait)

    def close(self):
        """End the server if it still runs, and release the pipes."""
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        for reader in self._readers:
            reader.join(WAIT)
        for pipe in (self.process.stdin, self.process.stdout, self.process.stderr):
            with contextlib.suppress(BrokenPipeError):
                pipe.close()


# A plugin rule that misbehaves as the text it checks asks it to.
PLUGIN = '''
import os
import sys
import time

from qv_linter import Violation


class Moody:
    code = "X100"
    test_only = False
    allow_noqa = False

    def check(self, path, text):
        print("chatter on standard output")
        sys.stdout.flush()
        os.write(1, b"Content-Length: 2\\r\\n\\r\\n{}")
        if "HANG" in text:
            time.sleep(600)
        if "CRASH" in text:
            os._exit(3)
        if "BOOM" in text:
            raise ValueError("boom")
        return [Violation(path, 1, 1, self.code, "moody")]
'''

INLINE_IMPORT = 'def f():\n    s = "é𝜋"; import os\n'


@pytest.fixture
def session(tmp_path):
    """Start a server in tmp_path; sessions are closed at the end, killed if still running."""
    started = []

    def start(env=None):
        started.append(Session(tmp_path, env))
        return started[-1]

    yield start
    for each in started:
        each.close()


def with_plugin(tmp_path):
    (tmp_path / "moody.py").write_text(PLUGIN)
    inherited = [os.environ["PYTHONPATH"]] if os.environ.get("PYTHONPATH") else []
    return {**os.environ, "PYTHONPATH": os.pathsep.join([str(tmp_path), *inherited])}


@pytest.mark.parametrize("offered, encoding, start, end", [
    (None, "utf-16", 15, 24),              # s = "é𝜋"; : é one unit, 𝜋 two
    (["utf-16", "utf-8"], "utf-8", 18, 27),  # é two bytes, 𝜋 four
    (["utf-32"], "utf-32", 14, 23),         # é and 𝜋 one unit each
])
def test_diagnostics_follow_the_document(session, tmp_path, offered, encoding, start, end):
    client = session()
    capabilities = {"general": {"positionEncodings": offered}} if offered else {}
    result = client.initialize(tmp_path, capabilities)
    assert result["capabilities"]["positionEncoding"] == encoding

    uri = client.open(tmp_path / "a.py", INLINE_IMPORT)
    [diagnostic] = client.diagnostics(uri, 1)
    assert diagnostic["code"] == "QV001"
    assert diagnostic["source"] == "qv-lint"
    assert diagnostic["severity"] == 2
    assert diagnostic["message"] == "Imports must be at module top level"
    assert diagnostic["range"] == {"start": {"line": 1, "character": start},
                                   "end": {"line": 1, "character": end}}

    client.change(uri, 2, "import os\n")
    assert client.diagnostics(uri, 2) == []
    client.notify("textDocument/didClose", {"textDocument": {"uri": uri}})
    assert client.diagnostics(uri) == []
    assert client.finish() == 0


def test_a_module_named_like_the_standard_librarys_in_the_directory_is_not_imported(session, tmp_path):
    (tmp_path / "json.py").write_text("raise SystemExit('not the library json')\n")
    client = session()
    client.initialize(tmp_path)
    [diagnostic] = client.diagnostics(client.open(tmp_path / "a.py", INLINE_IMPORT), 1)
    assert diagnostic["code"] == "QV001"
    assert client.finish() == 0


@pytest.mark.parametrize("debounce", [0, 0.5])
def test_only_the_latest_version_is_published(session, tmp_path, debounce):
    client = session()
    client.initialize(tmp_path, options={"debounce": debounce})
    uri = client.open(tmp_path / "a.py", "")
    client.diagnostics(uri, 1)
    for version in range(2, 30):
        client.change(uri, version, INLINE_IMPORT * (version % 3))
    assert len(client.diagnostics(uri, 29)) == 29 % 3
    published = [m["params"]["version"] for m in client.seen
                 if m["method"] == "textDocument/publishDiagnostics"]
    if debounce:
        assert published == [1, 29]
    else:  # checks of two workers may end in either order; none goes back
        assert published == sorted(published)
    assert client.finish() == 0


def _replace(path, text):
    """Write the file at once: a check still running from the last change
    must not read it half written."""
    part = path.with_name(path.name + ".part")
    part.write_text(text)
    os.replace(part, path)


def test_the_project_configuration_applies_and_its_changes_recheck(session, tmp_path):
    project = tmp_path / "proj"
    (project / "tests").mkdir(parents=True)
    config = project / "pyproject.toml"
    config.write_text('[tool.qv-lint]\nper-file-ignores = { "tests/*" = ["QV001"] }\n')
    client = session()
    client.initialize(tmp_path, {"workspace": {"didChangeWatchedFiles": {"dynamicRegistration": True}}})
    registration = client.next_message("client/registerCapability")
    client.send({"id": registration["id"], "result": None})
    [watcher] = registration["params"]["registrations"][0]["registerOptions"]["watchers"]
    assert watcher["globPattern"] == "**/pyproject.toml"

    ignored = client.open(project / "tests" / "test_a.py", INLINE_IMPORT)
    checked = client.open(project / "b.py", INLINE_IMPORT)
    assert client.diagnostics(ignored) == []
    assert len(client.diagnostics(checked)) == 1

    _replace(config, '[tool.qv-lint]\nignore = ["QV001"]\n')
    client.notify("workspace/didChangeWatchedFiles", {"changes": [{"uri": config.as_uri(), "type": 2}]})
    assert client.diagnostics(checked) == []
    _replace(config, '[tool.qv-lint]\nignore = ["QV001"]\n[tool.qv-lint.rules.X100]\n'
             'query = "(import_statement) @finding"\nmessage = "an import"\n')
    client.notify("textDocument/didSave", {"textDocument": {"uri": config.as_uri()}})
    assert [diagnostic["code"] for diagnostic in client.diagnostics(checked)] == ["X100"]
    _replace(config, "[tool.qv-lint\n")
    client.notify("textDocument/didSave", {"textDocument": {"uri": config.as_uri()}})
    assert "is not valid TOML" in client.log_message(str(config))
    # The same warning of the next check is not logged again.
    client.change(checked, 2, "import os\n")
    client.diagnostics(checked, 2)
    assert client.finish() == 0
    assert len([m for m in client.seen if "is not valid TOML" in json.dumps(m)]) == 1


MALFORMED = [  # (what is sent, id of the error response, error code)
    (frame(b"not json"), None, -32700),
    (frame(b"\xff\xfe{}"), None, -32700),
    (frame(b"[1, 2]"), None, -32600),
    (frame(b'{"jsonrpc": "2.0", "id": 7, "method": 5}'), 7, -32600),
    (frame(b'{"jsonrpc": "2.0", "id": 8, "method": "no/suchMethod"}'), 8, -32601),
    (frame(b'{"jsonrpc": "2.0", "id": 9, "method": "workspace/executeCommand", "params": 5}'), 9, -32602),
    (frame(b'{"jsonrpc": "2.0", "method": "textDocument/didOpen", "params": {}}'), None, None),
    (frame(b'{"jsonrpc": "2.0", "method": "no/suchNotification"}'), None, None),
    (b"stray line\r\nContent-Length: 0\r\n\r\n", None, None),
]


def test_malformed_messages_get_error_responses(session, tmp_path):
    client = session()
    client.initialize(tmp_path)
    for data, error_id, code in MALFORMED:
        client.send_raw(data)
        if code is not None:
            assert client.response(error_id)["error"]["code"] == code, data
        # Still answering.
        assert client.request("no/suchMethod")["error"]["code"] == -32601
    assert client.finish() == 0


def test_requests_before_initialize_and_after_shutdown_are_refused(session, tmp_path):
    client = session()
    assert client.request("shutdown")["error"]["code"] == -32002
    client.initialize(tmp_path)
    assert client.request("shutdown")["result"] is None
    assert client.request("shutdown")["error"]["code"] == -32600
    client.notify("exit")
    assert client.process.wait(WAIT) == 0


def test_misbehaving_plugins_and_bad_documents_leave_the_server_up(session, tmp_path):
    client = session(with_plugin(tmp_path))
    client.initialize(tmp_path, options={"plugins": ["moody:Moody"], "timeout": 2, "workers": 1})

    def codes(name, text):
        uri = client.open(tmp_path / name, text)
        return sorted(d["code"] for d in client.diagnostics(uri))

    assert codes("printing.py", INLINE_IMPORT) == ["QV001", "X100"]
    boom = client.open(tmp_path / "boom.py", "BOOM")
    assert "plugin rule X100 failed on boom.py: ValueError: boom" in client.log_message("boom")
    assert client.diagnostics(boom) == []
    client.open(tmp_path / "hang.py", "HANG")
    assert "took longer than 2 s" in client.log_message("hang.py")
    client.open(tmp_path / "crash.py", "CRASH")
    assert "ended unexpectedly (status 3)" in client.log_message("crash.py")
    assert "X100" in codes("syntax.py", "def (:\n  import os\n")
    client.open(tmp_path / "surrogate.py", "x = '\ud800'\n")
    assert "could not read surrogate.py" in client.log_message("surrogate.py")
    # The workers that were replaced did not take the server's answers with
    # them, and what the plugin printed did not reach the protocol stream.
    assert codes("after.py", "x = 1\n") == ["X100"]
    assert client.finish() == 0
    assert client.garbage == []


def test_a_10_mb_document_leaves_the_server_answering(session, tmp_path):
    client = session()
    client.initialize(tmp_path, options={"timeout": 1, "workers": 1})
    text = "def f():\n    import os\n" + "x = 1\n" * (10 * 1024 * 1024 // 6)
    big = client.open(tmp_path / "big.py", text)
    assert client.request("no/suchMethod")["error"]["code"] == -32601
    # The engine needs seconds for so much text: the check is either done
    # or abandoned at the time limit, whichever the machine makes of it.
    client.next_message(("textDocument/publishDiagnostics", "window/logMessage"),
                        lambda params: params.get("uri") == big
                        or "took longer than 1 s" in params.get("message", ""))
    small = client.open(tmp_path / "small.py", INLINE_IMPORT)
    assert len(client.diagnostics(small)) == 1
    assert client.finish() == 0


@pytest.mark.parametrize("ending, status", [
    (["shutdown", "exit"], 0),
    (["exit"], 1),
    ([], 1),  # standard input ends
])
def test_exit_status(session, tmp_path, ending, status):
    client = session()
    client.initialize(tmp_path)
    client.open(tmp_path / "a.py", INLINE_IMPORT)
    for method in ending:
        if method == "shutdown":
            client.request(method)
        else:
            client.notify(method)
    with contextlib.suppress(BrokenPipeError):
        client.process.stdin.close()
    assert client.process.wait(WAIT) == status


@pytest.mark.parametrize("text, line, col, editor_line, utf16, utf8", [
    ("a = 1\n", 1, 1, 0, (0, 5), (0, 5)),
    ("é = 1\n", 1, 4, 0, (2, 5), (3, 6)),          # column after é and a space
    ("x𝜋\r\ny\n", 1, 2, 0, (1, 3), (1, 5)),        # the \r is not part of the line
    ("ab\n", 1, 99, 0, (2, 2), (2, 2)),            # past the end: clamped
    ("ab\n", 9, 1, 1, (0, 0), (0, 0)),             # past the last line: the last one
    ("é\n", 1, 2, 0, (0, 1), (0, 2)),              # inside a character: its start, in any encoding
    ("x = 1\rf(a)\n", 1, 7, 1, (0, 4), (0, 4)),     # a lone CR ends the editor's line ...
    ("a\x0c\u2028b\nc\n", 2, 1, 1, (0, 1), (0, 1)),  # ... a form feed or U+2028 does not
])
def test_finding_ranges_run_to_the_end_of_the_editors_line(text, line, col, editor_line, utf16, utf8):
    for encoding, (start, end) in (("utf-16", utf16), ("utf-8", utf8)):
        found = Text(text, encoding).finding_range(line, col)
        assert (found.start.character, found.end.character) == (start, end), encoding
        assert found.start.line == found.end.line == editor_line


def test_invalid_settings_fall_back_to_their_defaults():
    settings, problems = read_settings({"qv-lint": {
        "timeout": 0, "debounce": 0.5, "workers": True, "plugins": ["m:R"]}})
    assert settings == Settings(debounce=0.5, plugins=("m:R",))
    assert [problem.split("`")[1] for problem in problems] == ["timeout", "workers"]


def test_the_command_does_without_the_server_framework():
    probe = "import sys, qv_linter.cli; print(sorted({'pygls', 'lsprotocol'} & set(sys.modules)))"
    run = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, check=True)
    assert run.stdout.strip() == "[]"


def test_the_server_without_its_framework_says_what_to_install():
    probe = ("import sys; sys.modules['pygls'] = None; "
             "from qv_linter.server import main; raise SystemExit(main([]))")
    run = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True)
    assert (run.returncode, run.stderr) == (
        2, "qv-lint-server: error: the server needs pygls; install qv-linter[server]\n")


# Pieces of text of every width in every encoding, and every line break
# (and what only looks like one: a form feed, U+2028, a lone CR in a string).
PIECES = ["a", " ", "é", "字", "😀", "e\u0301", "\n", "\r\n", "\r", "\x0c", "\u2028"]
ENCODINGS = ["utf-8", "utf-16", "utf-32"]


def editor_position(text: str, offset: int, encoding: str) -> dict:
    """The protocol's position of offset, counted out character by character."""
    line, line_start, index = 0, 0, 0
    while index < offset:
        if text[index] in "\r\n":
            index += 2 if text[index:index + 2] == "\r\n" else 1
            line, line_start = line + 1, index
        else:
            index += 1
    prefix = text[line_start:offset]
    units = {"utf-8": len(prefix.encode("utf-8")), "utf-16": len(prefix.encode("utf-16-le")) // 2,
             "utf-32": len(prefix)}[encoding]
    return {"line": line, "character": units}


def edit(text: str, old: str, new: str, encoding: str) -> dict:
    """The incremental change that replaces the first old in text by new."""
    start = text.index(old)
    return {"range": {"start": editor_position(text, start, encoding),
                      "end": editor_position(text, start + len(old), encoding)}, "text": new}


@pytest.mark.parametrize("encoding", ENCODINGS)
def test_incremental_edits_land_where_the_editor_put_them(session, tmp_path, encoding):
    client = session()
    assert client.initialize(tmp_path, {"general": {"positionEncodings": [encoding]}}) \
        ["capabilities"]["positionEncoding"] == encoding
    text = "s = 'é😀\u2028'; f(a)\x0c\ndef g():\r    t = '字e\u0301'; pass\r\n"
    uri = client.open(tmp_path / "a.py", text)
    client.diagnostics(uri, 1)
    changes = []
    for old, new in (("f(a)", "g(a)"), ("pass", "import os")):
        changes.append(edit(text, old, new, encoding))
        text = text.replace(old, new, 1)
    client.notify("textDocument/didChange", {"textDocument": {"uri": uri, "version": 2},
                                            "contentChanges": changes})
    edited = client.diagnostics(uri, 2)
    # The same diagnostics as for the text the editor holds, opened afresh.
    fresh = client.diagnostics(client.open(tmp_path / "b.py", text), 1)
    assert [d["code"] for d in edited] == ["QV001"]
    assert edited == fresh
    assert edited[0]["range"]["start"] == editor_position(text, text.index("import os"), encoding)
    assert client.finish() == 0


@settings(max_examples=100, deadline=None, database=None)
@given(data=st.data(), encoding=st.sampled_from(ENCODINGS),
       pieces=st.lists(st.sampled_from(PIECES), max_size=30))
def test_edits_in_any_encoding_keep_the_editors_text(data, encoding, pieces):
    text = "".join(pieces)
    kept = Text(text, encoding)
    for _ in range(data.draw(st.integers(1, 6))):
        # Positions between the CR and the LF of a line break do not exist.
        offsets = [i for i in range(len(text) + 1) if text[i - 1:i + 1] != "\r\n"]
        start, end = sorted(data.draw(st.lists(st.sampled_from(offsets), min_size=2, max_size=2)))
        new = "".join(data.draw(st.lists(st.sampled_from(PIECES), max_size=4)))
        kept.edit(types.Range(start=types.Position(**editor_position(text, start, encoding)),
                              end=types.Position(**editor_position(text, end, encoding))), new)
        text = text[:start] + new + text[end:]
        assert kept.text == text
        after = start + len(new)
        if text[after - 1:after + 1] != "\r\n":
            assert kept.position(after) == types.Position(**editor_position(text, after, encoding))


def test_positions_past_the_end_and_inside_a_character_are_taken_in_sense():
    kept = Text("é😀\r\nb", "utf-16")
    kept.edit(types.Range(start=types.Position(line=0, character=2), end=types.Position(line=0, character=99)), "|")
    assert kept.text == "é|\r\nb"  # inside 😀: at its start; past the line's end: at the end
    kept.edit(types.Range(start=types.Position(line=7, character=0), end=types.Position(line=9, character=0)), "!")
    assert kept.text == "é|\r\nb!"


def test_syntax_errors_are_those_the_command_reports(session, tmp_path):
    texts = ['greeting = t"hello {name}"\n',  # valid, though the grammar has an error in its tree
             "def (:\n    pass\n", "x = (1,\n"]
    client = session()
    client.initialize(tmp_path)
    for number, text in enumerate(texts):
        path = tmp_path / f"m{number}.py"
        path.write_text(text)
        seen = [(d["range"]["start"]["line"] + 1, d["code"], d["message"])
                for d in client.diagnostics(client.open(path, text))]
        command = subprocess.run([sys.executable, "-m", "qv_linter", "--no-cache", path.name],
                                 cwd=tmp_path, capture_output=True, text=True)
        reported = [(int(line.split(":")[1]), *line.split(": ", 1)[1].split(" ", 1))
                    for line in command.stdout.splitlines()]
        assert seen == reported, text
        try:
            compile(text, path.name, "exec")
        except SyntaxError as error:
            assert seen == [(error.lineno, "E999", f"syntax error: {error.msg}")]
        else:
            assert seen == []
    assert client.finish() == 0


def request_body(request_id, method="no/suchMethod") -> bytes:
    return json.dumps({"jsonrpc": "2.0", "id": request_id, "method": method}).encode()


FRAMING = [  # (what is sent, the id of the error response, its code, what the log says)
    (b"Content-Length: abc\r\n\r\n" + request_body(41), 41, -32600, "no usable Content-Length header"),
    (b"Content-Type: text/plain\r\n\r\n" + request_body(42), 42, -32600, "no usable Content-Length header"),
    (b"Content-Length: -1\r\n\r\n" + request_body(43), 43, -32600, "no usable Content-Length header"),
    (b"Content-Length: -1\r\n\r\nnot json", None, None, "dropped 30 bytes (a message without a usable"),
    (b"Content-Length: %d\n\n" % len(request_body(44)) + request_body(44), 44, -32601, None),
    (b"Content-Length: 5\r\n\r\n" + request_body(45), None, -32700, "dropped 50 bytes (bytes that are no header)"),
    (b"Content-Length: 90\r\n\r\n" + request_body(46), 46, -32601, None),  # the next header is read again
    # Less than a header may hold: kept until the next header comes, however
    # the bytes are read.
    (b"x" * 60000, None, None, "dropped 60000 bytes (bytes that are no header)"),
]


def test_bytes_without_a_header_end_are_dropped_beyond_the_longest_header():
    reader = framing.FrameReader()
    [dropped] = reader.feed(b"x" * (framing.MAX_HEADER + 100))
    assert (dropped.reason, len(dropped.data)) == ("header lines without an end",
                                                   framing.MAX_HEADER + 36)
    body = request_body(47)
    events = reader.feed(b"Content-Length: %d\r\n\r\n" % len(body) + body)
    assert [type(event) for event in events] == [framing.Dropped, framing.Body]
    assert events[1].data == body


def test_malformed_frames_are_answered_and_the_next_ones_found(session, tmp_path):
    client = session()
    client.initialize(tmp_path)
    for data, error_id, code, logged in FRAMING:
        client.send_raw(data)
        # The next message is found, whatever came before it.
        assert client.request("no/suchMethod")["error"]["code"] == -32601, data
        if code is not None:
            assert client.response(error_id)["error"]["code"] == code, data
    client.send_raw(b"Content-Length: 50\r\n\r\n{")
    client.process.stdin.close()
    assert client.process.wait(WAIT) == 1
    client.close()
    log = b"".join(client.stderr).decode()
    for _, _, _, logged in FRAMING:
        assert logged is None or logged in log
    assert "the input ended inside a message; 23 bytes dropped" in log


FAULTY_RULES = '''[tool.qv-lint]

[tool.qv-lint.rules.X100]
query = "(import_statement) @finding"
message = "an import"

[tool.qv-lint.rules.X200]
message = "a call"
query = """
(call
  (cal)) @finding
"""

  [tool.qv-lint.rules.X300]
query = "(call) @finding"
message = "a call"
severity = 1

[tool.qv-lint.rules.X400]
message = "a call"
query = "(call (cal)) @finding"
'''


def test_a_faulty_rule_is_off_alone_and_told_once_where_it_is(session, tmp_path):
    config = tmp_path / "pyproject.toml"
    config.write_text(FAULTY_RULES)
    client = session()
    client.initialize(tmp_path, options={"qv-lint": {"debonce": 0, "workers": 1}})
    assert "unknown setting `debonce`" in client.next_message("window/showMessage")["params"]["message"]

    uri = client.open(tmp_path / "a.py", "import os\n")
    assert [d["code"] for d in client.diagnostics(uri, 1)] == ["X100"]
    told = [client.next_message("window/showMessage", lambda params: code in params["message"])
            ["params"]["message"] for code in ("X200", "X300", "X400")]
    assert told == [f'qv-lint: {config}: rule X200: query, line 2, column 4: unknown node kind "cal"; '
                    "this rule does not run",
                    f"qv-lint: {config}: rule X300: unknown key `severity`; this rule does not run",
                    f'qv-lint: {config}: rule X400: query, line 1, column 8: unknown node kind "cal"; '
                    "this rule does not run"]
    toml = client.open(config, FAULTY_RULES)
    marked = client.diagnostics(toml)
    # At the spot in the query, or else at the rule's table.
    assert [(d["range"]["start"], d["message"]) for d in marked] == [
        ({"line": 10, "character": 3}, told[0].removeprefix("qv-lint: ")),
        ({"line": 13, "character": 2}, told[1].removeprefix("qv-lint: ")),
        ({"line": 20, "character": 16}, told[2].removeprefix("qv-lint: "))]

    client.change(uri, 2, "import re\nf()\n")
    assert [d["code"] for d in client.diagnostics(uri, 2)] == ["X100"]
    client.notify("textDocument/didSave", {"textDocument": {"uri": toml}})
    client.diagnostics(uri)
    assert client.finish() == 0
    # Told once, marked once: later checks and saves found the same faults.
    about_x200 = [m["method"] for m in client.seen if "X200" in json.dumps(m)]
    assert sorted(about_x200) == ["textDocument/publishDiagnostics", "window/logMessage", "window/showMessage"]


RULES_WITH_EXAMPLES = '''[tool.qv-lint.rules.X100]
message = "a print"
pattern = "print($A)"
valid = ["log(x)", "print(x)"]
invalid = [
  """
x = 1
print(x)  # expect: X100
""",
  'log(x)',
]

[tool.qv-lint.rules.X200]
message = "m"
pattern = """
x = 1
foo($$$A, $$$B))
"""
'''


def test_failing_examples_and_faulty_patterns_are_marked_in_the_open_file(session, tmp_path):
    config = tmp_path / "pyproject.toml"
    config.write_text(RULES_WITH_EXAMPLES)
    client = session()
    client.initialize(tmp_path)
    uri = client.open(config, RULES_WITH_EXAMPLES)
    marked = client.next_message("textDocument/publishDiagnostics",
                                 lambda params: params["uri"] == uri and len(params["diagnostics"]) == 3)
    assert [(d["range"]["start"], d["severity"], d["message"]) for d in marked["params"]["diagnostics"]] == [
        ({"line": 16, "character": 0}, 1,
         f"{config}: rule X200: pattern, line 2, column 1: invalid syntax; this rule does not run"),
        ({"line": 3, "character": 19}, 2,
         'rule X100: valid[1] "print(x)": expected nothing; found 1:1 X100'),
        ({"line": 9, "character": 2}, 2, 'rule X100: invalid[1] "log(x)": expected a finding; found nothing')]

    # Mended, saved: the marks go once the examples ran again.
    config.write_text(RULES_WITH_EXAMPLES.replace('"print(x)"]', '"print"]')
                      .replace("'log(x)'", "'print(1)'").replace("x = 1\nfoo($$$A, $$$B))", "foo($$$A, $$$B)"))
    client.notify("textDocument/didSave", {"textDocument": {"uri": uri}})
    client.next_message("textDocument/publishDiagnostics",
                        lambda params: params["uri"] == uri and params["diagnostics"] == [])
    assert client.finish() == 0


FIXABLE_RULES = '''[tool.qv-lint.rules.X100]
message = "len() compared with 0"
pattern = "len($X) == 0"
fix = "not $X"

[tool.qv-lint.rules.X200]
message = "print() left in the code"
pattern = "print($$$A)"
fix = "log($$$A)"
fix-applicability = "unsafe"
'''

# X100 after characters of every width; X200 where a noqa comment is
# extended; X100 on a line that ends inside a string, where none can go;
# QV001, which has no fix and allows no noqa comment.
FIXABLE = ('s = "é𝜋"; ok = len(s) == 0\r\n'
           'print(s)  # noqa: X9\r\n'
           't = len("""a\r\n""") == 0\r\n'
           'def f():\r\n    import os\r\n')



def applied(text: str, workspace_edit: dict, encoding: str) -> str:
    """The text with the edits of a workspace edit, as a client applies them."""
    if "documentChanges" in workspace_edit:
        [change] = workspace_edit["documentChanges"]
        edits = change["edits"]
    else:
        [edits] = workspace_edit["changes"].values()

    def offset(position):
        return next(at for at in range(len(text) + 1)
                    if text[at - 1:at + 1] != "\r\n" and editor_position(text, at, encoding) == position)

    for each in sorted(edits, key=lambda each: offset(each["range"]["start"]), reverse=True):
        text = text[:offset(each["range"]["start"])] + each["newText"] + text[offset(each["range"]["end"]):]
    return text


def code_actions(client, uri, diagnostics, only=None) -> list:
    context = {"diagnostics": diagnostics, "triggerKind": 1, **({"only": only} if only else {})}
    whole = {"start": {"line": 0, "character": 0}, "end": {"line": 99, "character": 0}}
    return client.request("textDocument/codeAction", {
        "textDocument": {"uri": uri}, "range": whole, "context": context})["result"]


def start_fixing(session, tmp_path, encoding="utf-16", versioned=True, text=FIXABLE, rules=FIXABLE_RULES):
    (tmp_path / "pyproject.toml").write_text(rules)
    client = session()
    capabilities = {"general": {"positionEncodings": [encoding]}}
    if versioned:
        capabilities["workspace"] = {"workspaceEdit": {"documentChanges": True}}
    result = client.initialize(tmp_path, capabilities)
    assert result["capabilities"]["codeActionProvider"] == {"codeActionKinds": ["quickfix", "source.fixAll.qv-lint"]}
    uri = client.open(tmp_path / "a.py", text)
    return client, uri, client.diagnostics(uri, 1)


@pytest.mark.parametrize("encoding, versioned", [("utf-16", True), ("utf-8", False)])
def test_quick_fixes_and_noqa_comments_change_the_line_of_their_finding(session, tmp_path, encoding, versioned):
    client, uri, diagnostics = start_fixing(session, tmp_path, encoding, versioned)
    lines = FIXABLE.split("\r\n")
    expected = {  # (line, code) -> [(title, preferred, the line or lines it becomes)]
        (0, "X100"): [("Fix X100: len() compared with 0", True, 's = "é𝜋"; ok = not s'),
                      ("Disable X100 for this line", None, 's = "é𝜋"; ok = len(s) == 0  # noqa: X100')],
        (1, "X200"): [("Fix X200: print() left in the code (unsafe)", False, "log(s)  # noqa: X9"),
                      ("Disable X200 for this line", None, "print(s)  # noqa: X9, X200")],
        (2, "X100"): [("Fix X100: len() compared with 0", True, 't = not """a\r\n"""')],
        (5, "QV001"): [],
    }
    assert sorted((d["range"]["start"]["line"], d["code"]) for d in diagnostics) == sorted(expected)
    for diagnostic in diagnostics:
        actions = code_actions(client, uri, [diagnostic], only=["quickfix"])
        wanted = expected[diagnostic["range"]["start"]["line"], diagnostic["code"]]
        assert [(a["title"], a.get("isPreferred")) for a in actions] == [w[:2] for w in wanted]
        for action, (_, _, fixed) in zip(actions, wanted):
            assert action["kind"] == "quickfix" and action["diagnostics"] == [diagnostic]
            line = diagnostic["range"]["start"]["line"]
            after = "\r\n".join(lines[:line] + [fixed] + lines[line + fixed.count("\r\n") + 1:])
            assert applied(FIXABLE, action["edit"], encoding) == after, action["title"]
            if versioned:
                assert action["edit"]["documentChanges"][0]["textDocument"] == {"uri": uri, "version": 1}
        # A client that sends the columns back in its own unit (bytes) still
        # gets the actions of the finding on that line.
        in_bytes = json.loads(json.dumps(diagnostic))
        in_bytes["range"]["start"]["character"] += 3
        assert code_actions(client, uri, [in_bytes], only=["quickfix"]) == actions
    assert client.finish() == 0


# Fixes that overlap (deferred to a later pass), one that is unsafe, and
# one that would break the syntax (left out).
SYNTAX_BREAKER = '[tool.qv-lint.rules.X300]\nmessage = "foo"\npattern = "foo($A)"\nfix = "foo($A"\n'
FIX_ALL = 's = "é𝜋"; ok = len(len(s) == 0) == 0\nprint(s)\nfoo(len(s) == 0)\nfoo(1)\n'


@pytest.mark.parametrize("only", [["source.fixAll"], ["source.fixAll.qv-lint"], ["source"], None])
def test_fix_all_gives_the_text_that_the_command_gives(session, tmp_path, only):
    client, uri, diagnostics = start_fixing(session, tmp_path, "utf-16", False, FIX_ALL,
                                            FIXABLE_RULES + SYNTAX_BREAKER)
    *quick_fixes, fix_all = code_actions(client, uri, [], only)
    assert quick_fixes == []
    assert (fix_all["kind"], fix_all["title"]) == ("source.fixAll.qv-lint", "Fix all: 3 safe fixes of qv-lint")
    (tmp_path / "b.py").write_text(FIX_ALL)
    subprocess.run([sys.executable, "-m", "qv_linter", "--fix", "--no-cache", "b.py"], cwd=tmp_path,
                   capture_output=True, check=False)
    assert applied(FIX_ALL, fix_all["edit"], "utf-16") == (tmp_path / "b.py").read_text() != FIX_ALL
    assert len(fix_all["edit"]["changes"][uri]) == 1
    assert "would introduce a syntax error; it was not applied" in client.log_message("X300")
    assert code_actions(client, uri, diagnostics, ["quickfix"])[-1]["kind"] == "quickfix"
    assert client.finish() == 0


# The quick fix is the fix --fix would apply alone: none where it would
# bring a syntax error, one where the text had an error already.
@pytest.mark.parametrize("text, fixed", [("foo(1)\n", None), ("foo(1)\nx = (\n", "foo(1\nx = (\n")])
def test_a_quick_fix_that_breaks_the_syntax_is_offered_only_where_it_was_broken(session, tmp_path, text, fixed):
    client, uri, diagnostics = start_fixing(session, tmp_path, text=text, rules=SYNTAX_BREAKER)
    [diagnostic] = [d for d in diagnostics if d["code"] == "X300"]
    fixes = [a for a in code_actions(client, uri, [diagnostic], only=["quickfix"]) if a["title"].startswith("Fix")]
    assert [(a["title"], applied(text, a["edit"], "utf-16")) for a in fixes] == (
        [("Fix X300: foo", fixed)] if fixed else [])
    assert client.finish() == 0


def test_a_multi_line_fix_takes_the_tabs_of_the_file(session, tmp_path):
    rules = ('[tool.qv-lint.rules.X400]\nmessage = "assert"\npattern = "assert $C"\n'
             'fix = """\nif not $C:\n    raise AssertionError()"""\n')
    text = "def f(x):\n\tassert x\n"
    client, uri, [diagnostic] = start_fixing(session, tmp_path, text=text, rules=rules)
    fix, _, fix_all = code_actions(client, uri, [diagnostic])
    for action in (fix, fix_all):
        assert applied(text, action["edit"], "utf-16") == (
            "def f(x):\n\tif not x:\n\t\traise AssertionError()\n"), action["title"]
    assert client.finish() == 0


def test_no_action_is_offered_for_an_older_text(session, tmp_path):
    client, uri, diagnostics = start_fixing(session, tmp_path, text=FIX_ALL)
    # The findings move down a line; until the new text's are shown, the
    # old ones' edits would land on the wrong line.
    client.change(uri, 2, "x = 1\n" + FIX_ALL)
    assert code_actions(client, uri, diagnostics) == []
    moved = client.diagnostics(uri, 2)
    [fix, disable, fix_all] = code_actions(client, uri, moved[:1])
    assert [fix["title"], disable["title"]] == ["Fix X100: len() compared with 0", "Disable X100 for this line"]
    for action in (fix, disable, fix_all):
        assert action["edit"]["documentChanges"][0]["textDocument"]["version"] == 2
    assert applied("x = 1\n" + FIX_ALL, fix_all["edit"], "utf-16").startswith('x = 1\ns = "é𝜋"; ok = not not s\n')
    assert client.finish() == 0
