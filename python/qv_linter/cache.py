"""The result cache: a file's findings, kept until anything that shaped them changes.

Layout of the cache directory (`.qv_lint_cache/` in the project's directory
unless --cache-dir or QV_LINT_CACHE_DIR says otherwise):

    CACHEDIR.TAG        marks the directory as a cache for backup tools
    .gitignore          "*": nothing in it is ever committed
    v3/<settings>.json  the entries of one set of settings
    v3/<settings>.lock  held while that file is rewritten
    v3/rules-<hash>     an empty file: the query rules whose hash it is
                        compiled with this build (see CompiledRules)

<settings> is a hash of all that applies to every file alike: the package's
sources (which change with its version), the extension's build, the
interpreter's version, the configuration's contents, the options that
select rules, the --plugin references, and for each plugin rule its class
and the sources of the package that defines it and of the module its
reference or entry point names, with the project's directory when a plugin
rule is in effect. Changing any of them starts another file, so no entry
is ever read under other settings. Sources are named relative to their
package, and entries by the file's path relative to the project, so that
a cache restored into a checkout at another path (a CI job's) still
applies.

Each entry is a list: the file's size, modification and change times
(nanoseconds) and inode, when it was checked, the hash of its contents and
the findings its check produced, each as [line, col, code, message], with
the path as a fifth field for a finding about another file. A file whose
findings may depend on another file's text (a finding about it that a noqa
comment there could suppress) gets no entry. The entries of a large project
are read on every run, so they hold no more than that. Trusting size, times
and inode spares reading every file on a warm run (the change time catches
what keeps the others, such as a reproducible archive extracted over the
file, or new permissions); an entry written within RACY_SECONDS of the
file's last change is confirmed by its hash instead, since an edit within
the time stamp's granularity leaves the times unchanged (the rule git
applies to its index). Once confirmed later on, the entry is rewritten as
trusted. An entry whose fingerprint does not match is still used when the
file's contents have the entry's hash, as in a fresh checkout, where every
file has new times and inodes; its fingerprint is then refreshed. A file
that cannot be opened is never answered from the cache.

The cache is only ever read as JSON data: a directory restored from
elsewhere cannot run code. An entry that does not parse as expected is a
miss; a file that does not parse is discarded and rebuilt.
"""

import contextlib
import fcntl
import functools
import hashlib
import json
import os
import pathlib
import sys
import tempfile
import time

from qv_linter import _internal, plugins, query_rules
from qv_linter._native import QueryRule

FORMAT = 3
DIRECTORY_NAME = ".qv_lint_cache"
ENVIRONMENT_VARIABLE = "QV_LINT_CACHE_DIR"
RACY_SECONDS = 2

CACHEDIR_TAG = (
    "Signature: 8a477f597d28d172789f06886806bc55\n"
    "# This file is a cache directory tag created by qv-lint.\n"
    "# For information about cache directory tags see https://bford.info/cachedir/\n")


def cache_directory(project_directory, option=None) -> pathlib.Path:
    """--cache-dir, else QV_LINT_CACHE_DIR, else the project's .qv_lint_cache."""
    chosen = option or os.environ.get(ENVIRONMENT_VARIABLE)
    return pathlib.Path(chosen) if chosen else pathlib.Path(project_directory) / DIRECTORY_NAME


def settings_key(*, config_file, working_directory, selection, rules, plugin_references) -> str:
    """The hash of everything that applies to every file of a run alike."""
    settings = {
        "format": FORMAT,
        "package": _package_identity(),
        "extension": _extension_identity(),
        "python": sys.version,
        # The contents only: the command writes the effective configuration
        # to a new file for every run.
        "config": _file_digest(config_file) if config_file else None,
        # The engine is given paths relative to the project, which is all
        # that its findings and the package's rules see of where the
        # project lies. A plugin rule might look further (make the path
        # absolute, ask for the working directory), so with one in effect
        # the entries stay with the directory.
        "working_directory": None if all(map(_is_own_rule, rules)) else str(working_directory),
        "selection": selection,
        "plugins": [list(plugin_references), [_rule_identity(rule) for rule in rules]],
    }
    return hashlib.sha256(json.dumps(settings, sort_keys=True).encode()).hexdigest()


def _is_own_rule(rule) -> bool:
    """Whether the rule is a query rule or one of the package's own."""
    return isinstance(rule, QueryRule) or _top_level_name(type(rule).__module__) == __package__


def _top_level_name(module_name):
    return (module_name or "").partition(".")[0]


@functools.cache
def _package_identity():
    """The contents of the package's own source files, which a new version changes.

    Cheaper than asking the installed distribution for its version, which
    searches the whole import path, and it also tells builds of one version
    apart. Read once per process: the package it describes is the one
    loaded.
    """
    return _package_digest(sys.modules[__package__])


@functools.cache
def _extension_identity():
    return _file_digest(_internal.__file__)


def _file_digest(path):
    try:
        with open(path, "rb") as file:
            return hashlib.file_digest(file, "sha256").hexdigest()
    except OSError:
        return None


def _rule_identity(rule):
    """The rule's class and the contents of the source files of its class's
    top-level package and of the one its reference names.

    A query rule is what its query, message and flags say.
    """
    if isinstance(rule, QueryRule):
        return ["query rule", query_rules.as_fields(rule)]
    kind = type(rule)
    module_name = kind.__module__ if kind.__module__ != "builtins" else getattr(rule, "__module__", "")
    return [f"{kind.__module__}.{kind.__qualname__}",
            *(_package_digest(_top_level_module(name))
              for name in dict.fromkeys([module_name, plugins.source_module(rule)]))]


def _top_level_module(module_name):
    return sys.modules.get(_top_level_name(module_name))


def _package_digest(module):
    if module is None:
        return None
    locations = list(getattr(module, "__path__", []) or [])
    files = []  # (name within the package, path)
    if locations:
        for location in map(pathlib.Path, locations):
            files.extend((file.relative_to(location), file)
                         for file in sorted(location.rglob("*.py")))
    elif getattr(module, "__file__", None):
        path = pathlib.Path(module.__file__)
        files.append((path.name, path))
    # Where the package is installed does not change what it does.
    digest = hashlib.sha256()
    for name, file in files:
        digest.update(str(name).encode("utf-8", "surrogateescape") + b"\0")
        digest.update((_file_digest(file) or "-").encode())
    return digest.hexdigest()


def _content_digest(path):
    # 128 bits tell a changed file from the one checked as well as 512 do.
    with open(path, "rb") as file:
        return hashlib.file_digest(file, _short_blake2b).hexdigest()


def _short_blake2b():
    return hashlib.blake2b(digest_size=16)


class ResultCache:
    """The entries of one cache file; looked up, then stored and saved once."""

    def __init__(self, directory: pathlib.Path, key: str):
        self.directory = directory
        self._file = directory / f"v{FORMAT}" / f"{key}.json"
        self._loaded_status = None  # of the file as loaded, to tell whether it changed since
        self._entries = self._load()
        self._fingerprints = {}  # path -> fingerprint of a miss, taken before its check
        self._changed = {}

    def _load(self):
        try:
            with open(self._file, "rb") as file:
                status = os.fstat(file.fileno())
                document = json.loads(file.read())
        except (OSError, ValueError, RecursionError):  # RecursionError: nested too deeply
            return {}
        if not isinstance(document, dict) or document.get("format") != FORMAT:
            return {}
        entries = document.get("entries")
        if not isinstance(entries, dict):
            return {}
        self._loaded_status = _identity(status)
        return entries

    def lookup(self, path: str, status=None):
        """The cached findings ([line, col, code, message] lists) of the file, or None.

        `status` is the file's os.stat_result if the caller has just read it.
        """
        if status is None:
            try:
                status = os.stat(path)
            except OSError:
                return None
        entry = _valid_entry(self._entries.get(path))
        fingerprint = [status.st_size, status.st_mtime_ns, status.st_ctime_ns, status.st_ino]
        # The fingerprint precedes the reading, so that an edit made while
        # the file is read or checked leaves an entry that no longer matches.
        checked_ns = time.time_ns()
        digest = None
        if entry is not None and entry[0] == status.st_size and _can_open(path):
            entry_checked_ns, entry_digest, findings = entry[4:]
            if entry[:4] == fingerprint and \
                    max(status.st_mtime_ns, status.st_ctime_ns) + RACY_SECONDS * 10**9 \
                    < entry_checked_ns:
                return findings
            # Written too soon after the file's last change to trust the
            # times, or for a file with another fingerprint (a fresh
            # checkout's): the same contents give the same findings.
            digest = _digest_or_none(path)
            if digest == entry_digest:
                self._changed[path] = [*fingerprint, checked_ns, digest, findings]
                return findings
        digest = digest or _digest_or_none(path)
        if digest is not None:
            self._fingerprints[path] = [*fingerprint, checked_ns, digest]
        return None

    def store(self, path: str, findings):
        """Keep the findings ([line, col, code, message] lists) of a file
        looked up before its check."""
        fingerprint = self._fingerprints.pop(path, None)
        if fingerprint is not None:
            self._changed[path] = [*fingerprint, findings]

    def save(self):
        """Merge the new entries into the file; a warning's text when it cannot be written."""
        if not self._changed:
            return None
        try:
            self._prepare_directory()
            with self._locked():
                # Runs at the same time on one project each add their
                # entries to what is there now, so none is lost; what this
                # run loaded is what is there unless another run wrote since.
                entries = self._entries if self._unchanged_since_loaded() else self._load()
                entries.update(self._changed)
                self._write_atomically(json.dumps({"format": FORMAT, "entries": entries}))
        except OSError as error:
            reason = error.strerror or str(error)
            return f"cannot write the cache in {self.directory} ({reason}); it was not updated"
        return None

    def _unchanged_since_loaded(self) -> bool:
        try:
            return self._loaded_status == _identity(os.stat(self._file))
        except OSError:
            return self._loaded_status is None

    def _prepare_directory(self):
        _prepare_directory(self.directory)

    @contextlib.contextmanager
    def _locked(self):
        with open(self._file.with_suffix(".lock"), "a") as lock:
            with contextlib.suppress(OSError):  # a file system without locks
                fcntl.flock(lock, fcntl.LOCK_EX)
            yield

    def _write_atomically(self, text):
        _write_file_atomically(self._file, text)


class CompiledRules:
    """The sets of query rules that compiled before, with this very build of
    the package: one empty file each (v3/rules-<hash>), so that a run whose
    files the cache answers compiles none of them.

    Only a set without faults is recorded; a file put there by other means
    costs no more than a rule failing when a check compiles it.
    """

    def __init__(self, directory: pathlib.Path):
        self.directory = directory

    def holds(self, declared_rules) -> bool:
        return self._record(declared_rules).is_file()

    def record(self, declared_rules):
        with contextlib.suppress(OSError):  # the next run compiles them again
            _prepare_directory(self.directory)
            _write_file_atomically(self._record(declared_rules), "")

    def _record(self, declared_rules) -> pathlib.Path:
        identity = {"package": _package_identity(), "extension": _extension_identity(),
                    "python": sys.version,
                    "rules": [query_rules.as_fields(declared.rule) for declared in declared_rules]}
        digest = hashlib.sha256(json.dumps(identity, sort_keys=True).encode()).hexdigest()
        return self.directory / f"v{FORMAT}" / f"rules-{digest}"


def _prepare_directory(directory: pathlib.Path):
    (directory / f"v{FORMAT}").mkdir(parents=True, exist_ok=True)
    for name, text in (("CACHEDIR.TAG", CACHEDIR_TAG), (".gitignore", "*\n")):
        marker = directory / name
        if not marker.exists():
            _write_file_atomically(marker, text)


def _write_file_atomically(path: pathlib.Path, text: str):
    """Readers see the old file or the new one, never a part."""
    handle, temporary = tempfile.mkstemp(dir=path.parent, prefix=f".{path.name}.")
    try:
        os.fchmod(handle, 0o644)  # mkstemp's 0600 would keep others from reading the cache
        with os.fdopen(handle, "w", encoding="utf-8") as file:
            file.write(text)
        os.replace(temporary, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        raise


def _identity(status):
    return status.st_size, status.st_mtime_ns, status.st_ino, status.st_ctime_ns


def _valid_entry(entry):
    """The entry if it is [size, mtime_ns, ctime_ns, inode, checked_ns, digest,
    findings], else None."""
    if type(entry) is not list or len(entry) != 7:
        return None
    *numbers, digest, findings = entry
    if all(type(number) is int for number in numbers) and type(digest) is str \
            and _are_findings(findings):
        return entry
    return None


def _are_findings(findings) -> bool:
    if type(findings) is not list:
        return False
    for finding in findings:
        if type(finding) is not list or len(finding) not in (4, 5):
            return False
        line, col, code, message, *path = finding
        if not (type(line) is int and type(col) is int and type(code) is str
                and type(message) is str and all(type(part) is str for part in path)):
            return False
    return True


def _can_open(path) -> bool:
    try:
        os.close(os.open(path, os.O_RDONLY | os.O_NONBLOCK))
    except OSError:
        return False
    return True


def _digest_or_none(path):
    try:
        return _content_digest(path)
    except OSError:
        return None
