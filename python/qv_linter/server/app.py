"""The language server: open documents, their checks and their diagnostics."""

import asyncio
import dataclasses
import importlib.metadata
import logging
import os
import pathlib
import sys
import threading

from lsprotocol import types
from pygls import uris
from pygls.exceptions import JsonRpcMethodNotFound
from pygls.server import LanguageServer, StdOutTransportAdapter

from qv_linter.configfile import FILE_NAME
from qv_linter.server import actions
from qv_linter.server.positions import UTF16, Text
from qv_linter.server.protocol import Protocol
from qv_linter.server.rule_examples import example_offset
from qv_linter.server.rule_faults import Faults, rule_faults
from qv_linter.server.settings import Settings, read_settings
from qv_linter.server.workers import CheckFailed, WorkerPool

SOURCE = "qv-lint"
_WATCH_ID = "qv-lint-pyproject"


@dataclasses.dataclass
class _Document:
    """An open document: its text, as the server keeps it, and its checks."""

    text: Text
    version: int
    # Python documents are checked; a pyproject.toml is only shown the
    # faults of its rule tables.
    checked: bool = True
    # Checks are numbered as they start; diagnostics are published only from
    # a check newer than the one already shown, and only while the document
    # still has the version that was checked.
    started: int = 0
    shown: int = 0
    timer: asyncio.TimerHandle | None = None
    # The warnings of the last check to end: a warning that the last check
    # of an open document had already (about the configuration, say) is
    # not logged again.
    warnings: set = dataclasses.field(default_factory=set)
    # The findings the editor shows, with their fixes, for code actions.
    findings: actions.Shown | None = None


class QvLintServer(LanguageServer):
    def __init__(self):
        super().__init__(SOURCE, _version(), protocol_cls=Protocol)
        self.settings = Settings()
        self.pool = WorkerPool(self.settings.workers)
        self.documents: dict[str, _Document] = {}
        self.encoding = UTF16  # agreed at initialisation
        # The faults of each configuration file's rule tables, as last
        # found: each is told once, and again only after it was mended.
        self.rule_faults: dict[str, Faults] = {}
        # The examples of an open configuration file's rules run again only
        # when the file changed: the time and size of the file at the last
        # run started, and that run's number; and the failures last found.
        self.example_runs: dict[str, tuple] = {}
        self.example_failures: dict[str, tuple] = {}
        self._example_runs_started = 0

    def configure(self, options):
        self.settings, problems = read_settings(options)
        self.pool.kill_all()  # idle, unless a client initializes twice
        self.pool = WorkerPool(self.settings.workers, self.settings.plugins)
        if problems:
            self.log("; ".join(problems))
            self.show_message(f"{SOURCE}: {'; '.join(problems)}", types.MessageType.Warning)

    def log(self, message, kind=types.MessageType.Warning):
        self.show_message_log(f"{SOURCE}: {message}", kind)

    def end(self, status: int):
        """Leave at once: the reader thread may still wait on standard input."""
        self.pool.kill_all()
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(status)

    def start_io(self, stdin=None, stdout=None):
        """Serve on standard input and output, with the protocol's own reader."""
        stdin = stdin or sys.stdin.buffer
        self._stop_event = threading.Event()
        self.lsp.connection_made(StdOutTransportAdapter(stdin, stdout or sys.stdout.buffer))
        try:
            self.loop.run_until_complete(self.lsp.read(stdin, self.thread_pool_executor))
        except BrokenPipeError:
            logging.getLogger(__name__).error("the client is gone")
        except (KeyboardInterrupt, SystemExit):
            pass
        finally:
            self.shutdown()

    # Documents

    def open(self, item: types.TextDocumentItem):
        uri = item.uri
        if not uri.startswith("file:"):
            return
        if _is_project_file(uri):
            self.documents[uri] = _Document(Text(item.text, self.encoding), item.version, checked=False)
            self.show_rule_faults(pathlib.Path(uris.to_fs_path(uri)), opened=True)
        elif item.language_id == "python" or uri.endswith((".py", ".pyi")):
            self.documents[uri] = _Document(Text(item.text, self.encoding), item.version)
            self.schedule(uri, 0)

    def change(self, uri, version, changes):
        document = self.documents.get(uri)
        if document is None:
            return
        for change in changes:
            document.text.edit(getattr(change, "range", None), change.text)
        document.version = version
        self.schedule(uri, self.settings.debounce)

    def close(self, uri):
        document = self.documents.pop(uri, None)
        if document is None:
            return
        if document.timer:
            document.timer.cancel()
        if not document.checked:
            config_file = uris.to_fs_path(uri)
            self.example_runs.pop(config_file, None)
            self.example_failures.pop(config_file, None)
        self.publish_diagnostics(uri, [])

    def schedule(self, uri, delay):
        """Check the document after delay seconds, unless it changes meanwhile."""
        document = self.documents.get(uri)
        if document is None or not document.checked:
            return
        if document.timer:
            document.timer.cancel()
        document.timer = self.loop.call_later(delay, self._start_check, uri)

    def recheck_all(self):
        for uri in self.documents:
            self.schedule(uri, 0)

    def _start_check(self, uri):
        document = self.documents[uri]
        document.timer = None
        document.started += 1
        self.loop.create_task(self._check(uri, document.started, document.version, document.text.text))

    async def _check(self, uri, number, version, text):
        path = uris.to_fs_path(uri)
        try:
            result = await self.pool.check(path, text, self.settings.timeout)
        except CheckFailed as error:
            self.log(str(error), types.MessageType.Error)
            return
        document = self.documents.get(uri)
        logged = set().union(*(each.warnings for each in self.documents.values()))
        for warning in result.warnings:
            if warning not in logged:
                self.log(warning)
        if document is not None:
            document.warnings = set(result.warnings)
        if result.config:
            self.show_rule_faults(pathlib.Path(result.config))
        if document is None or number <= document.shown or document.version != version:
            return
        document.shown = number
        diagnostics = [_diagnostic(document.text, *finding) for finding in result.findings]
        document.findings = actions.Shown(version, diagnostics, result.findings, result.fixes,
                                          frozenset(result.noqa))
        self.publish_diagnostics(uri, diagnostics, version)

    # Code actions

    async def code_actions(self, uri, context: types.CodeActionContext) -> list:
        """The actions for the diagnostics of the context, and fixing all;
        none while the document differs from the text of the findings shown."""
        document = self.documents.get(uri)
        shown = document and document.findings
        if shown is None or shown.version != document.version:
            return []
        versioned = self._takes_versioned_edits()
        found = []
        if actions.wants(context.only, actions.QUICK_FIX):
            found += actions.finding_actions(uri, document.text, shown, context.diagnostics, versioned)
        if shown.has_safe_fix() and actions.wants_fix_all(context):
            fix_all = await self._fix_all_action(uri, document, versioned)
            if self.documents.get(uri) is not document or document.version != shown.version:
                return []  # changed meanwhile: the quick fixes are of the old text too
            found += [fix_all] if fix_all else []
        return found

    async def _fix_all_action(self, uri, document: _Document, versioned):
        """The action that applies every safe fix of the document, as the
        command's --fix does; None when there is none, or the document
        changed meanwhile."""
        text, version = document.text.text, document.version
        fixing = asyncio.ensure_future(self.pool.fix_all(uris.to_fs_path(uri), text, self.settings.timeout))
        # A request that the client cancels leaves the worker to finish,
        # instead of killing it in the middle: its outcome is then dropped.
        fixing.add_done_callback(lambda task: task.cancelled() or task.exception())
        try:
            result = await asyncio.shield(fixing)
        except CheckFailed as error:
            self.log(str(error), types.MessageType.Error)
            return None
        for warning in result.warnings:
            self.log(warning)
        if self.documents.get(uri) is not document or document.version != version:
            return None
        if result.text is None or result.text == text:
            return None
        return actions.fix_all_action(uri, document.text, version, result.text, result.fixed, versioned)

    def _takes_versioned_edits(self) -> bool:
        workspace = self.client_capabilities.workspace
        edits = workspace and workspace.workspace_edit
        return bool(edits and edits.document_changes)

    # Faulty rule tables

    def show_rule_faults(self, config_file: pathlib.Path, opened=False):
        """Tell of the faults of the file's rule tables not told yet, and
        mark them all in the file when it is open (again only when they
        change, unless it was just opened); there, run the rules' examples
        too when the file changed."""
        found = rule_faults(config_file)
        before = self.rule_faults.get(str(config_file), Faults("", ()))
        self.rule_faults[str(config_file)] = found
        told = {fault.message for fault in before.faults}
        for fault in found.faults:
            if fault.message not in told:
                self.log(f"{fault.message}; this rule does not run")
                self.show_message(f"{SOURCE}: {fault.message}; this rule does not run", types.MessageType.Warning)
        uri = uris.from_fs_path(str(config_file))
        if uri not in self.documents:
            return
        if opened or found != before:
            self.mark_rule_tables(str(config_file))
        self.run_examples(str(config_file))

    def mark_rule_tables(self, config_file: str):
        """Publish the faults of the open file's rule tables and its failing examples."""
        faults = self.rule_faults.get(config_file, Faults("", ()))
        text = Text(faults.text, self.encoding)
        failures = self.example_failures.get(config_file, ())
        self.publish_diagnostics(uris.from_fs_path(config_file), [
            *(_fault_diagnostic(text, fault) for fault in faults.faults),
            *(_example_diagnostic(text, faults.text, failure) for failure in failures)])

    # Examples of rules

    def run_examples(self, config_file: str):
        """Run the examples of the file's rules in a worker, unless they
        already ran on the file as it is."""
        try:
            stat = os.stat(config_file)
        except OSError:
            return
        if self.example_runs.get(config_file, (None,))[0] == (stat.st_mtime_ns, stat.st_size):
            return
        self._example_runs_started += 1
        self.example_runs[config_file] = ((stat.st_mtime_ns, stat.st_size), self._example_runs_started)
        self.loop.create_task(self._run_examples(config_file, self._example_runs_started))

    async def _run_examples(self, config_file: str, number: int):
        try:
            result = await self.pool.test_examples(config_file, self.settings.timeout)
        except CheckFailed as error:
            self.log(str(error), types.MessageType.Error)
            return
        for warning in result.warnings:
            self.log(warning)
        if self.example_runs.get(config_file, (None, None))[1] != number:
            return  # the file changed meanwhile, or was closed: a newer run tells
        failures = tuple(result.failures)
        if failures != self.example_failures.get(config_file, ()):
            self.example_failures[config_file] = failures
            self.mark_rule_tables(config_file)

    def show_all_rule_faults(self):
        for uri, document in self.documents.items():
            if not document.checked:
                self.show_rule_faults(pathlib.Path(uris.to_fs_path(uri)))

    # Configuration files

    def watch_project_files(self):
        """Ask to hear of changes to pyproject.toml files, where the client can tell."""
        workspace = self.client_capabilities.workspace
        watched = workspace and workspace.did_change_watched_files
        if not (watched and watched.dynamic_registration):
            return
        watcher = types.FileSystemWatcher(glob_pattern=f"**/{FILE_NAME}")
        registration = types.Registration(
            id=_WATCH_ID, method=types.WORKSPACE_DID_CHANGE_WATCHED_FILES,
            register_options=types.DidChangeWatchedFilesRegistrationOptions(watchers=[watcher]))
        self.register_capability(types.RegistrationParams(registrations=[registration]))


def _diagnostic(text: Text, line, col, code, message) -> types.Diagnostic:
    return types.Diagnostic(
        range=text.finding_range(line, col), message=message,
        severity=types.DiagnosticSeverity.Warning, code=code, source=SOURCE)


def _fault_diagnostic(text: Text, fault) -> types.Diagnostic:
    return types.Diagnostic(
        range=text.range_to_line_end(fault.offset), message=f"{fault.message}; this rule does not run",
        severity=types.DiagnosticSeverity.Error, source=SOURCE)


def _example_diagnostic(text: Text, source: str, failure) -> types.Diagnostic:
    offset = example_offset(source, failure.code, failure.kind, failure.index)
    return types.Diagnostic(
        range=text.range_to_line_end(offset), message=failure.message,
        severity=types.DiagnosticSeverity.Warning, source=SOURCE)


def _is_project_file(uri: str) -> bool:
    return uri.rpartition("/")[2] == FILE_NAME


def create_server() -> QvLintServer:
    server = QvLintServer()

    @server.feature(types.INITIALIZED)
    def initialized(ls: QvLintServer, params):
        ls.watch_project_files()

    @server.feature(types.TEXT_DOCUMENT_DID_OPEN)
    def did_open(ls: QvLintServer, params: types.DidOpenTextDocumentParams):
        ls.open(params.text_document)

    @server.feature(types.TEXT_DOCUMENT_DID_CHANGE)
    def did_change(ls: QvLintServer, params: types.DidChangeTextDocumentParams):
        ls.change(params.text_document.uri, params.text_document.version, params.content_changes)

    @server.feature(types.TEXT_DOCUMENT_DID_SAVE)
    def did_save(ls: QvLintServer, params: types.DidSaveTextDocumentParams):
        if _is_project_file(params.text_document.uri):
            ls.show_all_rule_faults()
            ls.recheck_all()
        else:
            ls.schedule(params.text_document.uri, 0)

    @server.feature(types.TEXT_DOCUMENT_DID_CLOSE)
    def did_close(ls: QvLintServer, params: types.DidCloseTextDocumentParams):
        ls.close(params.text_document.uri)

    @server.feature(types.TEXT_DOCUMENT_CODE_ACTION, types.CodeActionOptions(code_action_kinds=actions.KINDS))
    async def code_action(ls: QvLintServer, params: types.CodeActionParams):
        return await ls.code_actions(params.text_document.uri, params.context)

    @server.feature(types.WORKSPACE_DID_CHANGE_WATCHED_FILES)
    def did_change_watched_files(ls: QvLintServer, params: types.DidChangeWatchedFilesParams):
        if any(_is_project_file(change.uri) for change in params.changes):
            ls.show_all_rule_faults()
            ls.recheck_all()

    return server


def serve() -> int:
    _configure_logging()
    server = create_server()
    server.start_io()
    # Standard input ended; an orderly end comes through the exit notification.
    server.end(0 if server.lsp._shutdown else 1)


def _configure_logging():
    """The framework's own complaints, one line each, on standard error."""
    logging.basicConfig(format="qv-lint-server: %(levelname)s: %(message)s", level=logging.WARNING)
    logging.getLogger("pygls.protocol.json_rpc").addFilter(_is_news)


def _is_news(record: logging.LogRecord) -> bool:
    """False for the framework's tracebacks of what the client already got an error for."""
    if record.getMessage().startswith("Unable to deserialize message"):
        return False  # the protocol answered it
    error = record.exc_info[1] if record.exc_info else None
    return not isinstance(error, JsonRpcMethodNotFound)


def _version() -> str:
    try:
        return importlib.metadata.version("qv-linter")
    except importlib.metadata.PackageNotFoundError:
        return "unknown"
