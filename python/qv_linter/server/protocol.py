"""The JSON-RPC layer, made to answer every bad message instead of dropping it.

pygls's own reader waits forever, silently, once a header is malformed; its
protocol logs rather than answers a message that is not JSON or whose
parameters do not fit the method. Here messages are cut by FrameReader,
which finds the next message after a malformed one; each bad message gets
the error response the protocol defines where it has an id, what is
dropped is logged, and the server goes on.
"""

import json
import logging

from lsprotocol import types
from pygls.exceptions import (
    JsonRpcException,
    JsonRpcInvalidParams,
    JsonRpcInvalidRequest,
    JsonRpcParseError,
    JsonRpcServerNotInitialized,
)
from pygls.protocol import LanguageServerProtocol, lsp_method

from qv_linter.server.framing import Body, Dropped, FrameReader, Unframed
from qv_linter.server.positions import UTF8, UTF16, UTF32

logger = logging.getLogger(__name__)

_ALLOWED_BEFORE_INITIALIZE = {types.INITIALIZE, types.EXIT}
# Bytes of a dropped message shown in the log.
_SHOWN_BYTES = 200


class Protocol(LanguageServerProtocol):
    _initialized = False

    async def read(self, stream, executor):
        """Handle the messages read from stream (a binary file) until it ends."""
        frames = FrameReader()
        while data := await self._server.loop.run_in_executor(executor, stream.read1, 1 << 16):
            for event in frames.feed(data):
                self._receive(event)
        for event in frames.end():
            logger.error("the input ended inside a message; %d bytes dropped: %.*r",
                         len(event.data), _SHOWN_BYTES, event.data)

    def _receive(self, event):
        if isinstance(event, Body):
            self.data_received(event.data)
        elif isinstance(event, Dropped):
            logger.warning("dropped %d bytes (%s): %.*r", len(event.data), event.reason, _SHOWN_BYTES, event.data)
        else:
            self._refuse_unframed(event)

    def _refuse_unframed(self, event: Unframed):
        """Answer a request whose header has no usable length with an error."""
        try:
            raw = json.loads(event.data.decode("utf-8"))
        except ValueError:
            raw = None
        reason = f"the message has no usable Content-Length header ({event.header.decode('utf-8', 'replace')!r})"
        if _is_message(raw) and "id" in raw and "method" in raw:
            self._reply_error(raw["id"], JsonRpcInvalidRequest(reason))
        logger.warning("dropped %d bytes: %s: %.*r", len(event.data), reason, _SHOWN_BYTES, event.data)

    def _data_received(self, body: bytes):
        self._handle_body(body)

    def _handle_body(self, body: bytes):
        try:
            raw = json.loads(body.decode("utf-8"))
        except ValueError:  # UnicodeDecodeError is one too
            self._reply_error(None, JsonRpcParseError("the message is not JSON text in UTF-8"))
            return
        if not _is_message(raw):
            self._reply_error(_request_id(raw), JsonRpcInvalidRequest("not a JSON-RPC 2.0 message"))
            return
        refusal = self._refusal(raw)
        if refusal:
            if "id" in raw and "method" in raw:
                self._reply_error(raw["id"], refusal)
            return
        if "method" in raw:
            raw.setdefault("params", None)  # optional in JSON-RPC, required by pygls
        try:
            message = self._deserialize_message(raw)
        except (JsonRpcException, KeyError):
            if "id" in raw and "method" in raw:
                self._reply_error(raw["id"], JsonRpcInvalidParams(f"invalid parameters for {raw['method']}"))
            else:
                logger.warning("ignored a message that does not fit its method: %.200s", body)
            return
        self._procedure_handler(message)

    def _refusal(self, raw):
        """The error for a message that may not come now, or None."""
        method = raw.get("method")
        if method is None or method == types.EXIT:
            return None
        if self._shutdown:
            return JsonRpcInvalidRequest("the server is shutting down")
        if not self._initialized and method not in _ALLOWED_BEFORE_INITIALIZE:
            return JsonRpcServerNotInitialized("the server is not initialized yet")
        return None

    def _reply_error(self, request_id, error: JsonRpcException):
        # By hand: the framework's serialiser leaves out an id of null, which
        # JSON-RPC requires when the request's id could not be read.
        self._send_data({"jsonrpc": "2.0", "id": request_id,
                         "error": {"code": error.code, "message": error.message}})

    @lsp_method(types.INITIALIZE)
    def lsp_initialize(self, params: types.InitializeParams) -> types.InitializeResult:
        general = params.capabilities.general
        if general and general.position_encodings:
            general.position_encodings = [_position_encoding(general.position_encodings)]
        result = super().lsp_initialize(params)
        self._server.encoding = result.capabilities.position_encoding or UTF16
        self._initialized = True
        self._server.configure(params.initialization_options)
        return result

    @lsp_method(types.EXIT)
    def lsp_exit(self, *args) -> None:
        self._server.end(0 if self._shutdown else 1)

    # The server keeps the text of open documents itself (see
    # positions.Text): the framework's copy takes edits in UTF-8 positions
    # and lines ended by a form feed at the wrong place.

    @lsp_method(types.TEXT_DOCUMENT_DID_OPEN)
    def lsp_text_document__did_open(self, params) -> None:
        pass

    @lsp_method(types.TEXT_DOCUMENT_DID_CHANGE)
    def lsp_text_document__did_change(self, params) -> None:
        pass

    @lsp_method(types.TEXT_DOCUMENT_DID_CLOSE)
    def lsp_text_document__did_close(self, params) -> None:
        pass


def _position_encoding(offered) -> str:
    """UTF-8 whenever offered, since its columns are the engine's own; else
    the first of UTF-16 and UTF-32 the client offers; else UTF-16, which
    every client must understand."""
    if UTF8 in offered:
        return UTF8
    return next((encoding for encoding in offered if encoding in (UTF16, UTF32)), UTF16)


def _is_message(raw) -> bool:
    if not isinstance(raw, dict) or raw.get("jsonrpc") != "2.0":
        return False
    if "id" in raw and not _is_id(raw["id"]):
        return False
    if "method" in raw:
        return isinstance(raw["method"], str)
    return "id" in raw and ("result" in raw or "error" in raw)


def _is_id(value) -> bool:
    return value is None or isinstance(value, str) or (isinstance(value, int) and not isinstance(value, bool))


def _request_id(raw):
    value = raw.get("id") if isinstance(raw, dict) else None
    return value if _is_id(value) else None
