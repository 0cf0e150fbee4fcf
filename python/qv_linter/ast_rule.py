"""AST rules: plugin rules written as visitors of the tree of Python's `ast`.

Every AST rule of a run shares one parse of the file being checked: the
first rule to check a file parses it, and the others find its tree in a
one-file cache (one per thread) keyed by the path and the text.
"""

import ast
import bisect
import re
import threading
import warnings

from qv_linter._internal import Violation
from qv_linter.fix.edit import as_edits

_VISIT = "visit_"
_BOM = "\ufeff"
_BOM_BYTES = len(_BOM.encode())

# What ast.parse raises for a text Python cannot parse: syntax errors, and
# the limits of its parser and compiler on very deeply nested code.
_CANNOT_PARSE = (SyntaxError, ValueError, MemoryError, RecursionError)


class AstRule:
    """A rule that visits the nodes of Python's `ast` tree of a file.

    A subclass sets `code` and `message` (and `test_only`, `allow_noqa` if
    needed) and defines methods `visit_<NodeClass>(self, node)`, each called
    for every node of that class of `ast` (or of a subclass of it, so
    `visit_stmt` sees every statement), nested nodes included, in the order
    of ast.NodeVisitor: a node before its children, children in the order
    of the node's fields. A visit reports a finding with `self.report(node)`,
    and a rule's findings come out sorted by position. Contexts
    and operators (`ast.Load`, `ast.Add` and the like) have no position and
    are not visited: look at them through the node that holds them.
    """

    test_only = False
    allow_noqa = True
    fix_applicability = "safe"
    _visits = ()

    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)
        cls._visits = _visits_of(cls)

    def check(self, path, text):
        """The findings of this rule's visits; none when Python cannot parse the text."""
        visits = type(self)._visits
        if not visits:
            return []
        parsed = _shared_parse(path, text)
        if parsed is None:
            return []
        run = _Run(path, parsed)
        outer = getattr(_state, "run", None)
        _state.run = run
        try:
            for node, visit in parsed.visits(self, visits):
                visit(node)
        finally:
            _state.run = outer
        # Visits of several node classes may report out of order.
        run.findings.sort(key=lambda finding: (finding.line, finding.col))
        _remember_fixes(self, path, text, run.fixes)
        return run.findings

    def report(self, node, message=None, fix=None):
        """Report a finding at the start of `node`, with the rule's message by default.

        `fix` is an Edit or a list of edits applied together that fix the
        finding, for --fix.
        """
        run = getattr(_state, "run", None)
        if run is None:
            raise RuntimeError("report() is called only from the visits of check()")
        line, column = run.parsed.position(node)
        text = self.message if message is None else message
        run.findings.append(Violation(run.path, line, column, self.code, text))
        if fix is not None:
            run.fixes.setdefault((line, column, text), []).append(as_edits(fix))

    def fix_edits(self, path, text, finding):
        """The edits that report() was given for the finding, when `text` was checked as `path`."""
        if _remembered_for(self, path, text) is None:
            self.check(path, text)
        remembered = _remembered_for(self, path, text)
        if remembered is None:
            return None  # Python cannot parse the text
        waiting = remembered.get((finding.line, finding.col, finding.message))
        return waiting.pop(0) if waiting else None


def _remembered_for(rule, path, text):
    remembered = getattr(_state, "fixes", {}).get(id(rule))
    if remembered is None or remembered[0] is not rule or remembered[1:3] != (path, text):
        return None
    return remembered[3]


def _remember_fixes(rule, path, text, fixes):
    """Keep the fixes of the rule's last check on this thread, for fix_edits()."""
    if not hasattr(_state, "fixes"):
        _state.fixes = {}
    _state.fixes[id(rule)] = (rule, path, text, fixes)


def _visits_of(cls):
    """(node class, method name) for every visit method of `cls`."""
    visits = []
    for name in dir(cls):
        if not name.startswith(_VISIT):
            continue
        node_class = getattr(ast, name.removeprefix(_VISIT), None)
        if not (isinstance(node_class, type) and issubclass(node_class, ast.AST)):
            raise TypeError(f"{cls.__qualname__}.{name}: ast has no node class "
                            f"'{name.removeprefix(_VISIT)}'")
        if issubclass(node_class, _UNVISITED_BASES):
            raise TypeError(f"{cls.__qualname__}.{name}: ast.{node_class.__name__} nodes are "
                            "not visited (they have no position); look at the node that holds them")
        visits.append((node_class, name))
    return tuple(visits)


class _Run:
    """One check of one file by one rule: what report() adds to."""

    def __init__(self, path, parsed):
        self.path = path
        self.parsed = parsed
        self.findings = []
        self.fixes = {}  # (line, col, message) -> edits of each finding there


_state = threading.local()


def _shared_parse(path, text):
    """The parsed file for (path, text): the last one parsed on this thread,
    or a new parse that replaces it. None when Python cannot parse the text."""
    cached = getattr(_state, "parsed", None)
    if cached is not None and cached[0] == path and cached[1] == text:
        return cached[2]
    _state.parsed = None  # drop the previous tree before making the next
    parsed = _ParsedFile.parse(text)
    _state.parsed = (path, text, parsed)
    return parsed


class _ParsedFile:
    """A file's tree, its nodes in visiting order, and the engine's positions."""

    @classmethod
    def parse(cls, text):
        bom = text.startswith(_BOM)
        source = text[1:] if bom else text
        try:
            with warnings.catch_warnings():
                # Warnings such as invalid escape sequences are the
                # compiler's business, not the linter's output.
                warnings.simplefilter("ignore")
                tree = ast.parse(source)
        except _CANNOT_PARSE:
            return None
        return cls(tree, _LineMap.of(text, _BOM_BYTES if bom else 0))

    def __init__(self, tree, line_map):
        self._nodes = _preorder(tree)
        self._line_map = line_map
        self._indices = {}  # node class -> indices into _nodes of its nodes

    def visits(self, rule, visit_names):
        """(node, bound visit method) pairs in visiting order."""
        if len(visit_names) == 1:
            node_class, name = visit_names[0]
            visit = getattr(rule, name)
            return ((self._nodes[i], visit) for i in self._indices_of(node_class))
        methods = [getattr(rule, name) for _, name in visit_names]
        order = sorted((i, k) for k, (node_class, _) in enumerate(visit_names)
                       for i in self._indices_of(node_class))
        return ((self._nodes[i], methods[k]) for i, k in order)

    def _indices_of(self, node_class):
        indices = self._indices.get(node_class)
        if indices is None:
            indices = [i for i, node in enumerate(self._nodes) if isinstance(node, node_class)]
            self._indices[node_class] = indices
        return indices

    def position(self, node):
        """The engine's 1-based line and 1-based byte column of the node's start."""
        try:
            line, offset = node.lineno, node.col_offset
        except AttributeError:
            raise ValueError(f"the node ast.{type(node).__name__} has no position to report") from None
        return self._line_map.position(line, offset)


def _preorder(tree):
    """Every node of the tree that is visited, each before its children,
    children in the order of their fields.

    Written out rather than built on ast.iter_child_nodes, which takes
    twice as long; the walk is most of an AST rule's cost beside the parse.
    """
    nodes = []
    stack = [tree]
    pop, push, append = stack.pop, stack.append, nodes.append
    while stack:
        node = pop()
        append(node)
        node_class = type(node)
        fields = _FIELDS_BACKWARDS.get(node_class)
        if fields is None:
            fields = _FIELDS_BACKWARDS[node_class] = tuple(reversed(node_class._fields))
        for name in fields:  # pushed backwards, so that they pop in order
            value = getattr(node, name, None)
            if type(value) is list:
                for item in reversed(value):
                    if isinstance(item, ast.AST) and type(item) not in _UNVISITED:
                        push(item)
            elif isinstance(value, ast.AST) and type(value) not in _UNVISITED:
                push(value)
    return nodes


_FIELDS_BACKWARDS = {}


def _concrete_classes(node_class):
    subclasses = node_class.__subclasses__()
    if not subclasses:
        return {node_class}
    return set().union(*map(_concrete_classes, subclasses))


# Contexts and operators: ast shares one object of each class among all the
# nodes that hold one, so it has no position of its own to report. A third
# of all nodes; a visit looks at them through the node that holds them.
_UNVISITED_BASES = (ast.expr_context, ast.boolop, ast.operator, ast.unaryop, ast.cmpop)
_UNVISITED = frozenset().union(*map(_concrete_classes, _UNVISITED_BASES))


class _LineMap:
    """Turns ast's (line, UTF-8 byte offset) into the engine's 1-based line
    and column.

    The two agree except where a text starts with a byte order mark (which
    ast does not accept, so it parses the text without it) or holds a
    carriage return that no line feed follows: ast ends a line there, the
    engine only at line feeds.
    """

    @staticmethod
    def of(text, skipped):
        """The map for `text`, of which ast saw all but the first `skipped` bytes."""
        if not skipped and not _has_lone_carriage_return(text):
            return _SAME_LINES
        return _ShiftedLines(text, skipped)

    def position(self, line, offset):
        return line, offset + 1


_SAME_LINES = _LineMap()


def _has_lone_carriage_return(text):
    return "\r" in text and text.count("\r") != text.count("\r\n")


class _ShiftedLines(_LineMap):
    def __init__(self, text, skipped):
        data = text.encode()
        # Byte offsets in the text where ast's lines start (after \r\n, \r
        # or \n) and where the engine's do (after \n).
        self._ast_starts = [skipped] + [m.end() for m in _AST_LINE_END.finditer(data, skipped)]
        self._starts = [0] + [m.end() for m in _LINE_END.finditer(data)]

    def position(self, line, offset):
        absolute = self._ast_starts[line - 1] + offset
        row = bisect.bisect_right(self._starts, absolute) - 1
        return row + 1, absolute - self._starts[row] + 1


_AST_LINE_END = re.compile(rb"\r\n?|\n")
_LINE_END = re.compile(rb"\n")
