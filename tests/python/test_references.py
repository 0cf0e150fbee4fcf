"""Repeated calls through every error path leak neither references nor memory."""

import gc
import sys
import tracemalloc

import pytest

from qv_linter import Violation, check_files


class Rule:
    code, test_only, allow_noqa = "X100", False, True

    def __init__(self, check):
        self._check = check

    def check(self, path, text):
        return self._check(path, text)


def boom(path, text):
    raise ValueError("boom")


def ok(path, text):
    return [Violation(path, 1, 1, "X100", "m"), Violation(path, 2, 1, "X100", "m")]


def attempt(call):
    try:
        call()
    except (TypeError, ValueError, AttributeError, OverflowError, UnicodeEncodeError):
        pass


SCENARIOS = {
    "findings": lambda: check_files(["a.py", "a.py"], [Rule(ok)]),
    "unreadable file": lambda: check_files(["bad.py"], [Rule(ok)]),
    "plugin raises": lambda: check_files(["a.py"], [Rule(boom)]),
    "invalid result": lambda: check_files(["a.py"], [Rule(lambda p, t: [ok(p, t)[0], 3])]),
    "missing code": lambda: attempt(lambda: check_files(["a.py"], [object()])),
    "bad path item": lambda: attempt(lambda: check_files(["a.py", 3], [])),
    "bad arguments": lambda: attempt(lambda: check_files([], [], None, None)),
    "bad keyword": lambda: attempt(lambda: check_files([], [], nope=1)),
    "bad violation": lambda: attempt(lambda: Violation("f", -1, 1, "C", "m")),
    "bad violation text": lambda: attempt(lambda: Violation("f", 1, 1, "C", "\udc80")),
}


@pytest.mark.parametrize("scenario", SCENARIOS)
def test_repeated_calls_do_not_grow(make_files, capfd, scenario):
    make_files({"a.py": "x = 1  # noqa: X100\ny = 2\n", "bad.py": b"\xff"})
    call = SCENARIOS[scenario]
    rule_probe = Rule(ok)
    for _ in range(50):
        call()
    gc.collect()
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        refs_before = sys.getrefcount(rule_probe)
        for _ in range(500):
            call()
        gc.collect()
        growth = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    capfd.readouterr()
    assert sys.getrefcount(rule_probe) == refs_before
    assert growth < 20_000, f"{growth} bytes kept after 500 calls"
