"""The language server: open documents, their checks and their diagnostics."""

import asyncio
import dataclasses
import importlib.metadata
import logging
import os
import sys

from lsprotocol import types
from pygls import uris
from pygls.exceptions import JsonRpcMethodNotFound
from pygls.server import LanguageServer

from qv_linter.configfile import FILE_NAME
from qv_linter.server.positions import LineIndex
from qv_linter.server.protocol import Protocol
from qv_linter.server.settings import Settings, read_settings
from qv_linter.server.workers import CheckFailed, WorkerPool

SOURCE = "qv-lint"
_WATCH_ID = "qv-lint-pyproject"


@dataclasses.dataclass
class _Document:
    """What the server keeps about an open document besides its text."""

    # Checks are numbered as they start; diagnostics are published only from
    # a check newer than the one already shown, and only while the document
    # still has the version that was checked.
    started: int = 0
    shown: int = 0
    timer: asyncio.TimerHandle | None = None


class QvLintServer(LanguageServer):
    def __init__(self):
        super().__init__(SOURCE, _version(), protocol_cls=Protocol)
        self.settings = Settings()
        self.pool = WorkerPool(self.settings.workers)
        self.documents: dict[str, _Document] = {}

    def configure(self, options):
        self.settings, problems = read_settings(options)
        self.pool.kill_all()  # idle, unless a client initializes twice
        self.pool = WorkerPool(self.settings.workers, self.settings.plugins)
        for problem in problems:
            self.log(problem, types.MessageType.Warning)

    def log(self, message, kind=types.MessageType.Warning):
        self.show_message_log(f"{SOURCE}: {message}", kind)

    def end(self, status: int):
        """Leave at once: the reader thread may still wait on standard input."""
        self.pool.kill_all()
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(status)

    # Documents

    def open(self, uri, language_id):
        if uri.startswith("file:") and (language_id == "python" or uri.endswith((".py", ".pyi"))):
            self.documents[uri] = _Document()
            self.schedule(uri, 0)

    def close(self, uri):
        document = self.documents.pop(uri, None)
        if document is None:
            return
        if document.timer:
            document.timer.cancel()
        self.publish_diagnostics(uri, [])

    def schedule(self, uri, delay):
        """Check the document after delay seconds, unless it changes meanwhile."""
        document = self.documents.get(uri)
        if document is None:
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
        text_document = self.workspace.get_text_document(uri)
        self.loop.create_task(
            self._check(uri, document.started, text_document.version, text_document.source))

    async def _check(self, uri, number, version, text):
        path = uris.to_fs_path(uri)
        try:
            result = await self.pool.check(path, text, self.settings.timeout)
        except CheckFailed as error:
            self.log(str(error), types.MessageType.Error)
            return
        for warning in result.warnings:
            self.log(warning)
        document = self.documents.get(uri)
        if document is None or number <= document.shown:
            return
        if self.workspace.get_text_document(uri).version != version:
            return
        document.shown = number
        index = LineIndex(text, self.workspace.position_encoding)
        self.publish_diagnostics(uri, [_diagnostic(index, *finding) for finding in result.findings], version)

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


def _diagnostic(index: LineIndex, line, col, code, message) -> types.Diagnostic:
    return types.Diagnostic(
        range=index.finding_range(line, col), message=message,
        severity=types.DiagnosticSeverity.Warning, code=code, source=SOURCE)


def _is_project_file(uri: str) -> bool:
    return uri.rpartition("/")[2] == FILE_NAME


def create_server() -> QvLintServer:
    server = QvLintServer()

    @server.feature(types.INITIALIZED)
    def initialized(ls: QvLintServer, params):
        ls.watch_project_files()

    @server.feature(types.TEXT_DOCUMENT_DID_OPEN)
    def did_open(ls: QvLintServer, params: types.DidOpenTextDocumentParams):
        ls.open(params.text_document.uri, params.text_document.language_id)

    @server.feature(types.TEXT_DOCUMENT_DID_CHANGE)
    def did_change(ls: QvLintServer, params: types.DidChangeTextDocumentParams):
        ls.schedule(params.text_document.uri, ls.settings.debounce)

    @server.feature(types.TEXT_DOCUMENT_DID_SAVE)
    def did_save(ls: QvLintServer, params: types.DidSaveTextDocumentParams):
        if _is_project_file(params.text_document.uri):
            ls.recheck_all()
        else:
            ls.schedule(params.text_document.uri, 0)

    @server.feature(types.TEXT_DOCUMENT_DID_CLOSE)
    def did_close(ls: QvLintServer, params: types.DidCloseTextDocumentParams):
        ls.close(params.text_document.uri)

    @server.feature(types.WORKSPACE_DID_CHANGE_WATCHED_FILES)
    def did_change_watched_files(ls: QvLintServer, params: types.DidChangeWatchedFilesParams):
        if any(_is_project_file(change.uri) for change in params.changes):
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
