"""The worker process: checks buffers (with the fixes of their findings),
fixes them, or runs the examples of a configuration file's rules, on the
server's request, one at a time.

Started by the server as `python -m qv_linter.server.worker [PLUGIN ...]`.
Requests and replies are JSON, one per line, on the pipes the worker was
started with as its standard input and output. Those pipes are moved to
other descriptors first: file descriptor 1 is then the server's standard
error, so a plugin rule that prints cannot corrupt the replies.
"""

import json
import os
import pathlib
import sys

from qv_linter.plugins import PluginError, load_plugin_rules, one_line
from qv_linter.fix.command import matches_kept
from qv_linter.server.checking import buffer_of, config_of, findings_of
from qv_linter.server.fixes import fix_all, fixes_of
from qv_linter.server.rule_examples import failing_examples


def main(plugin_references) -> int:
    requests, replies = _take_over_channel()
    rules, load_warnings = _load_rules(plugin_references)
    # The time limit of a check starts after this, not while Python starts.
    replies.write(b"ready\n")
    replies.flush()
    for line in requests:
        request = json.loads(line)
        if "examples_of" in request:
            reply = _test_examples(request)
        elif request.get("fix_all"):
            reply = _fix_all(request, rules)
        else:
            reply = _check(request, rules)
        # What went wrong while loading is told once, with the first reply.
        reply["warnings"] = load_warnings + reply["warnings"]
        load_warnings = []
        replies.write(json.dumps(reply).encode() + b"\n")
        replies.flush()
    return 0


def _take_over_channel():
    requests = os.fdopen(os.dup(0), "rb")
    replies = os.fdopen(os.dup(1), "wb")
    devnull = os.open(os.devnull, os.O_RDONLY)
    os.dup2(devnull, 0)
    os.close(devnull)
    os.dup2(2, 1)
    return requests, replies


def _load_rules(references):
    try:
        return load_plugin_rules(references), []
    except PluginError as error:
        return [], [f"Warning: {error}; no plugin rule runs"]


def _check(request, rules) -> dict:
    try:
        buffer, warnings = buffer_of(pathlib.Path(request["path"]), request["text"], rules)
        # The check keeps its fix matches and the text's statements for the
        # fixes: no second parse, and a syntax check of the statements a
        # fix changes.
        with matches_kept(buffer.rules):
            findings, check_warnings = findings_of(buffer, buffer.data)
            fixes, noqa_codes, fix_warnings = fixes_of(buffer, findings)
        warnings += check_warnings
    except (KeyboardInterrupt, SystemExit):
        raise
    except BaseException as error:  # the engine's InternalError is no Exception
        return {"findings": [], "warnings": [f"Warning: the check failed: {one_line(error)}"], "config": None,
                "fixes": [], "noqa": []}
    return {"findings": [(f.line, f.col, f.code, f.message) for f in findings],
            "warnings": warnings + fix_warnings, "config": config_of(buffer),
            "fixes": fixes, "noqa": noqa_codes}


def _fix_all(request, rules) -> dict:
    try:
        text, fixed, warnings = fix_all(pathlib.Path(request["path"]), request["text"], rules)
    except (KeyboardInterrupt, SystemExit):
        raise
    except BaseException as error:
        return {"text": None, "fixed": 0, "warnings": [f"Warning: the fixing failed: {one_line(error)}"]}
    return {"text": text, "fixed": fixed, "warnings": warnings}


def _test_examples(request) -> dict:
    """The failing examples of the rules of the configuration file."""
    try:
        failures = failing_examples(pathlib.Path(request["examples_of"]))
    except (KeyboardInterrupt, SystemExit):
        raise
    except BaseException as error:
        return {"failures": [], "warnings": [f"Warning: the rules' examples could not be run: "
                                             f"{one_line(error)}"]}
    return {"failures": [failure.as_data() for failure in failures], "warnings": []}


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
