"""The JSON-RPC layer, made to answer every bad message instead of dropping it.

pygls's own reader silently waits forever for a body that does not start
with "{", and logs rather than answers a message that is not JSON or whose
parameters do not fit the method. Here each gets the error response the
protocol defines, and the server goes on.
"""

import json
import logging
import re

from lsprotocol import types
from pygls.exceptions import (
    JsonRpcException,
    JsonRpcInvalidParams,
    JsonRpcInvalidRequest,
    JsonRpcParseError,
    JsonRpcServerNotInitialized,
)
from pygls.protocol import LanguageServerProtocol, lsp_method

logger = logging.getLogger(__name__)

# The reader hands over whole messages: header lines (possibly after stray
# lines), an empty line, and exactly as many body bytes as this line says.
_CONTENT_LENGTH = re.compile(rb"^Content-Length: (\d+)\r$", re.MULTILINE)

_ALLOWED_BEFORE_INITIALIZE = {types.INITIALIZE, types.EXIT}


class Protocol(LanguageServerProtocol):
    _initialized = False

    def _data_received(self, data: bytes):
        # The reader goes by the first length that is not 0, so do we.
        lengths = (int(found.group(1)) for found in _CONTENT_LENGTH.finditer(data))
        length = next((length for length in lengths if length), 0)
        self._handle_body(data[len(data) - length:] if length else b"")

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
            # UTF-8 columns are the engine's own: take them whenever offered.
            # Otherwise UTF-16, which every client must understand.
            utf8 = types.PositionEncodingKind.Utf8
            offered = utf8 in general.position_encodings
            general.position_encodings = [utf8 if offered else types.PositionEncodingKind.Utf16]
        result = super().lsp_initialize(params)
        self._initialized = True
        self._server.configure(params.initialization_options)
        return result

    @lsp_method(types.EXIT)
    def lsp_exit(self, *args) -> None:
        self._server.end(0 if self._shutdown else 1)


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
