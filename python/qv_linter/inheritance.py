"""A project's section as it applies: with the files it extends and the rule packs it enables.

`extend = "PATH"` names another TOML file whose section is read first; the
section's own keys then override it key by key, while `extend-select`,
`extend-ignore` and `extend-per-file-ignores` add to what it says. The
rule tables (`rules`) are merged by code, a later file's table replacing an
earlier one's. A path is relative to the directory of the file that names
it, or a package's resource, written PACKAGE:PATH. `packs` names rule packs
of installed packages (the entry point group qv_linter.rule_tables, each
naming a PACKAGE:PATH resource holding `rules` tables); the section's own
rule tables override theirs by code.

The engine is handed the result as one configuration file; see
project.effective_section.
"""

import dataclasses
import importlib.metadata
import importlib.resources
import pathlib
import re
import tempfile

from qv_linter import configfile

EXTEND_KEY = "extend"
# The keys that add to what a file extends, and the key each adds to.
ADDING_KEYS = {"extend-select": "select", "extend-ignore": "ignore",
               "extend-per-file-ignores": "per-file-ignores"}
RULES_KEY = "rules"
PACKS_KEY = "packs"
PLUGINS_KEY = "plugins"
PLUGIN_PATHS_KEY = "plugin-paths"
PACK_GROUP = "qv_linter.rule_tables"

# A package resource: a dotted module name, a colon, a path inside it.
_RESOURCE = re.compile(r"([A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z_][A-Za-z0-9_]*)*):(.+)")


class InheritanceError(Exception):
    """An extend or pack that cannot be followed; one line naming the chain."""


@dataclasses.dataclass(frozen=True)
class Source:
    """A configuration file: on disk, or a resource of an installed package."""

    label: str  # as messages name it
    path: pathlib.Path | None = None
    package: str | None = None
    resource: str | None = None
    pack: bool = False  # a rule pack's file of rule tables, not a section

    def read_bytes(self) -> bytes:
        if self.path is not None:
            return self.path.read_bytes()
        return importlib.resources.files(self.package).joinpath(self.resource).read_bytes()

    def named(self, reference: str, shown) -> "Source":
        """The source that `reference`, written in this one, names."""
        resource = _RESOURCE.fullmatch(reference)
        if resource:
            return Source(reference, package=resource[1], resource=resource[2])
        if self.path is not None:
            path = self.path.parent / reference
            return Source(shown(path), path=path)
        # A relative path in a package's file names a resource beside it.
        resource = str(pathlib.PurePosixPath(self.resource).parent / reference)
        return Source(f"{self.package}:{resource}", package=self.package, resource=resource)

    @property
    def identity(self):
        return (str(self.path.resolve()) if self.path is not None
                else (self.package, str(pathlib.PurePosixPath(self.resource))))


@dataclasses.dataclass
class Resolved:
    section: dict  # the section as it applies, without the extending keys
    rule_origins: dict  # rule code: the label of the file its table comes from
    sources: list  # every file read, the project's own first


def uses_inheritance(section: dict) -> bool:
    """Whether the section's engine keys depend on other files."""
    return EXTEND_KEY in section or any(key in section for key in ADDING_KEYS)


def own_section(data: bytes) -> dict:
    """The qv-lint section of a TOML document's bytes ({} without one)."""
    tool = configfile.parse_toml(data.decode("utf-8").removeprefix("\ufeff")).get("tool", {})
    if not isinstance(tool, dict):
        return {}
    for name in configfile.SECTIONS:
        if isinstance(tool.get(name), dict):
            return tool[name]
    return {}


def resolve(config_file: pathlib.Path, shown=str) -> Resolved:
    """The project's section with what it extends and its packs' rule tables.

    Raises InheritanceError for a file of the chain that is missing or not
    TOML, a cycle, or a pack that no installed package provides.
    """
    resolved = Resolved({}, {}, [])
    source = Source(shown(config_file), path=pathlib.Path(config_file))
    resolved.section = _resolved(source, (), shown, resolved)
    _add_packs(resolved)
    return resolved


def _resolved(source: Source, chain: tuple, shown, resolved: Resolved) -> dict:
    chain = chain + (source,)
    if source.identity in [earlier.identity for earlier in chain[:-1]]:
        raise InheritanceError(f"`{EXTEND_KEY}` makes a cycle: {_chain_text(chain)}")
    try:
        section = own_section(source.read_bytes())
    except (FileNotFoundError, ModuleNotFoundError):
        raise InheritanceError(f"`{EXTEND_KEY}`: {_chain_text(chain)}: no such file") from None
    except OSError as error:
        raise InheritanceError(
            f"`{EXTEND_KEY}`: {_chain_text(chain)}: cannot be read: {error.strerror}") from None
    except (TypeError, ValueError, RecursionError) as error:
        # ValueError covers a TOML syntax error and text that is not UTF-8.
        raise InheritanceError(
            f"`{EXTEND_KEY}`: {_chain_text(chain)}: cannot be read as TOML: {error}") from None
    resolved.sources.append(source)
    reference = section.get(EXTEND_KEY)
    base = {}
    if isinstance(reference, str):
        base = _resolved(source.named(reference, shown), chain, shown, resolved)
    merged = {**base, **{key: value for key, value in section.items()
                         if key != EXTEND_KEY and key not in ADDING_KEYS}}
    rules = section.get(RULES_KEY)
    if isinstance(rules, dict) and isinstance(base.get(RULES_KEY), dict):
        merged[RULES_KEY] = {**base[RULES_KEY], **rules}
    if isinstance(rules, dict):
        resolved.rule_origins.update((code, source.label) for code in rules)
    for adding, key in ADDING_KEYS.items():
        if adding in section:
            merged[key] = _added(merged.get(key), section[adding], key)
    return merged


def _added(value, more, key):
    """`value` with `more` added: lists of codes extend (an empty `select`,
    which runs every rule, stays empty), tables of patterns merge."""
    if key == "per-file-ignores":
        table = dict(value) if isinstance(value, dict) else {}
        for pattern, codes in (more.items() if isinstance(more, dict) else ()):
            table[pattern] = list(table.get(pattern, [])) + list(codes)
        return table
    items = list(value) if isinstance(value, list) else []
    if key == "select" and not items:
        return items
    return items + (list(more) if isinstance(more, list) else [])


def _chain_text(chain) -> str:
    return " -> ".join(source.label for source in chain)


def _add_packs(resolved: Resolved):
    packs = resolved.section.get(PACKS_KEY, [])
    if not isinstance(packs, list):
        return
    pack_rules = {}
    for name in packs:
        source = pack_source(name)
        try:
            document = configfile.parse_toml(source.read_bytes().decode("utf-8").removeprefix("\ufeff"))
        except (OSError, ModuleNotFoundError, ValueError) as error:
            raise InheritanceError(f"rule pack '{name}': cannot read {source.label}: "
                                   f"{error}") from None
        unknown = sorted(set(document) - {RULES_KEY})
        if unknown or not isinstance(document.get(RULES_KEY, {}), dict):
            raise InheritanceError(f"rule pack '{name}' ({source.label}): expected only "
                                   f"[{RULES_KEY}.CODE] tables")
        resolved.sources.append(source)
        for code, table in document.get(RULES_KEY, {}).items():
            pack_rules[code] = table
            resolved.rule_origins.setdefault(code, source.label)
    if pack_rules:
        own = resolved.section.get(RULES_KEY)
        resolved.section[RULES_KEY] = {**pack_rules, **(own if isinstance(own, dict) else {})}


def pack_source(name: str) -> Source:
    """The resource that the installed rule pack `name` ships."""
    for entry_point in importlib.metadata.entry_points(group=PACK_GROUP, name=name):
        resource = _RESOURCE.fullmatch(entry_point.value.strip())
        if resource is None:
            raise InheritanceError(
                f"rule pack '{name}': entry point value '{entry_point.value}' is not "
                "PACKAGE:PATH")
        return Source(f"{resource[1]}:{resource[2]}", package=resource[1], resource=resource[2],
                      pack=True)
    raise InheritanceError(
        f"`{PACKS_KEY}`: no installed package provides the rule pack '{name}' "
        f"(entry point group {PACK_GROUP})")


# The keys that the command reads itself, with what each must hold.
def _is_text(value):
    return isinstance(value, str)


def _is_texts(value):
    return isinstance(value, list) and all(isinstance(item, str) for item in value)


def _is_table_of_texts(value):
    return isinstance(value, dict) and all(map(_is_texts, value.values()))


COMMAND_KEY_TYPES = {
    EXTEND_KEY: (_is_text, "a path"),
    "extend-select": (_is_texts, "a list of rule codes"),
    "extend-ignore": (_is_texts, "a list of rule codes"),
    "extend-per-file-ignores": (_is_table_of_texts,
                                "a table from glob patterns to lists of rule codes"),
    PACKS_KEY: (_is_texts, "a list of rule pack names"),
    PLUGINS_KEY: (_is_texts, 'a list of "MODULE:NAME" references'),
    PLUGIN_PATHS_KEY: (_is_texts, "a list of directories"),
    "suppressions-strict": (lambda value: isinstance(value, bool), "true or false"),
}


def type_mistakes(section: dict, shown: str) -> list[str]:
    """A line for each of the command's own keys whose value has the wrong type."""
    return [f"{shown}: `{key}` must be {meaning}"
            for key, (valid, meaning) in COMMAND_KEY_TYPES.items()
            if key in section and not valid(section[key])]


def chain_mistakes(config_file: pathlib.Path, shown) -> list[str]:
    """What keeps the project's chain of files from applying as written,
    one line each: a broken chain, a command key of the wrong type, and
    what the engine would drop from a file that the project extends (the
    project's own file is the caller's to check)."""
    try:
        resolved = resolve(config_file, shown)
    except InheritanceError as error:
        return [f"{shown(config_file)}: {error}"]
    lines = []
    for index, source in enumerate(resolved.sources):
        if source.pack:
            continue
        data = source.read_bytes()
        section = own_section(data)
        lines += type_mistakes(section, source.label)
        if index > 0 and section:
            lines += _engine_mistakes(data, source.label, section.get(configfile.EXCLUDE_KEY, []))
    return lines


def _engine_mistakes(data: bytes, label: str, exclude) -> list[str]:
    # The engine reads only files named pyproject.toml.
    with tempfile.TemporaryDirectory(prefix="qv-lint-") as directory:
        path = pathlib.Path(directory) / configfile.FILE_NAME
        path.write_bytes(data)
        return configfile.mistakes(path, label, exclude)
