"""qv-lint-server: the findings of qv-lint in the editor, over the Language Server Protocol.

The server needs pygls and lsprotocol (`pip install qv-linter[server]`);
they are imported only when the server starts, so the rest of the package
works without them. The worker processes need neither.
"""

import argparse
import importlib
import sys

PROGRAM = "qv-lint-server"
_FRAMEWORK = ("pygls", "lsprotocol")


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(
        prog=PROGRAM,
        description="The qv-lint language server; it speaks the protocol on "
                    "standard input and output.")
    # Some clients pass --stdio by habit; it is the only transport anyway.
    parser.add_argument("--stdio", action="store_true", help="use standard input and output (the default)")
    parser.parse_args(argv)
    try:
        app = importlib.import_module("qv_linter.server.app")
    except ImportError as error:
        if (error.name or "").partition(".")[0] not in _FRAMEWORK:
            raise
        print(f"{PROGRAM}: error: the server needs {error.name.partition('.')[0]}; "
              "install qv-linter[server]", file=sys.stderr)
        return 2
    return app.serve()
