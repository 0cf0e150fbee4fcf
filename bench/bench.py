"""The benchmark: the engine, the qv-lint command, the parsing floor and the
peer linters on the same corpora, measured in one interleaved run so that the
ratios hold on a noisy machine. Prints one table.

Run through ./dev bench, which builds what it needs and passes the tools.
"""

import argparse
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time
from collections.abc import Callable
from dataclasses import dataclass, field
from pathlib import Path

import corpora
import fix_rules
import query_rules
from measure import CommandFailed, Sample, measure

BENCH_DIR = Path(__file__).resolve().parent
FLOOR = "parse floor"


@dataclass
class Row:
    name: str
    command: Callable[[corpora.Corpus], list[str]]
    env: dict[str, str] | None = None
    ok_exit_codes: tuple[int, ...] = (0,)
    rounds: int | None = None  # None: every round
    stdlib_only: bool = False  # rows about rule authors' code run on real code only
    unavailable: str | None = None  # why the row cannot run here
    # Untimed steps around each measured run: prepare(corpus) before it,
    # finish(corpus) after it.
    prepare: Callable[[corpora.Corpus], None] | None = None
    finish: Callable[[corpora.Corpus], None] | None = None
    # The directory the measured run starts in; None: the corpus root.
    directory: Callable[[corpora.Corpus], Path] | None = None
    samples: dict[str, list[Sample]] = field(default_factory=dict)
    failures: dict[str, str] = field(default_factory=dict)


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true",
                        help="smoke run: one round, small corpora, no pylint")
    parser.add_argument("--rounds", type=int, help="rounds over the rows (default 5, quick 1)")
    parser.add_argument("--pylint-rounds", type=int, default=1,
                        help="rounds for pylint, which is slow (default 1)")
    parser.add_argument("--timeout", type=int, default=1800, help="seconds per run (default 1800)")
    parser.add_argument("--paths", choices=["root", "files"], default="root",
                        help="give every tool the corpus root (default) or its explicit file list")
    parser.add_argument("--peers", choices=["all", "ruff", "none"],
                        help="peer linters to run (default all, quick ruff)")
    parser.add_argument("--rows", type=lambda text: text.split(","), metavar="WORD[,WORD]",
                        help="run only the rows whose name holds one of the words (and the floor)")
    parser.add_argument("--stdlib-only", action="store_true",
                        help="measure on the standard library only")
    parser.add_argument("--cache", type=Path, required=True, help="directory for the corpora")
    parser.add_argument("--qv-lint", type=Path, required=True)
    parser.add_argument("--parse-floor", type=Path, required=True)
    parser.add_argument("--launcher", type=Path, required=True, help="bench/measured_run.cpp, built")
    parser.add_argument("--peers-root", type=Path, help="root made by scripts/setup-peers.sh")
    parser.add_argument("--peers-error", default="", help="why the peers root is missing")
    parser.add_argument("--python-root", type=Path, help="root of the private python3.14")
    parser.add_argument("--ast-grep", type=Path, help="the ast-grep binary (a measured peer)")
    args = parser.parse_args(argv)
    args.rounds = args.rounds or (1 if args.quick else 5)
    args.peers = args.peers or ("ruff" if args.quick else "all")
    return args


def prepare_corpora(args) -> list[corpora.Corpus]:
    cache = args.cache
    if args.quick:
        found = [corpora.stdlib(cache, limit=150), corpora.small_files(cache, 1000),
                 corpora.big_file(cache, 1)]
    else:
        found = [corpora.stdlib(cache), corpora.small_files(cache, 20000),
                 corpora.big_file(cache, 20)]
    if args.stdlib_only:
        found = found[:1]
    for corpus in found:
        if args.paths == "files":
            (corpus.root.parent / f"{corpus.root.name}.files").write_text(
                "".join(f + "\n" for f in corpus.files))
    return found


def path_arguments(corpus: corpora.Corpus, mode: str, as_list_file: bool) -> list[str]:
    """Every tool runs in the corpus root, so the paths it gets are short."""
    if mode == "root":
        return ["."]
    if as_list_file:
        return ["@" + str(corpus.root.parent / f"{corpus.root.name}.files")]
    return list(corpus.files)


def engine_rows(args) -> list[Row]:
    python = sys.executable
    run_check = str(BENCH_DIR / "run_check.py")
    return [
        Row("check_files", lambda c: [python, run_check, *path_arguments(c, args.paths, True)]),
        Row("check_files + empty plugin",
            lambda c: [python, run_check, "--plugin", *path_arguments(c, args.paths, True)]),
        Row("check_files + 5 AST rules", stdlib_only=True,
            command=lambda c: [python, run_check, "--ast-rules", *path_arguments(c, args.paths, True)]),
        Row("check_files + 5 plugin rules that parse", stdlib_only=True,
            command=lambda c: [python, run_check, "--parsing-rules",
                               *path_arguments(c, args.paths, True)]),
        Row("check_files + 5 query rules",
            lambda c: [python, run_check, "--query-rules", "five",
                       *path_arguments(c, args.paths, True)]),
        Row("check_files + 5 query rules, 2 relational",
            lambda c: [python, run_check, "--query-rules", "relational",
                       *path_arguments(c, args.paths, True)]),
        *pattern_rule_rows(args),
        *qv_lint_rows(args),
        *fix_rows(args),
        Row(FLOOR, lambda c: [str(args.parse_floor), *path_arguments(c, args.paths, True)]),
    ]


def pattern_rule_rows(args) -> list[Row]:
    """Pattern rules: five of them, and one rule said by a query and by a pattern."""
    python = sys.executable
    run_check = str(BENCH_DIR / "run_check.py")

    def rules(name):
        return lambda c: [python, run_check, "--pattern-rules", name,
                          *path_arguments(c, args.paths, True)]
    return [
        Row("check_files + 5 pattern rules", rules("five")),
        Row("check_files + print() as a query rule", rules("query")),
        Row("check_files + print() as a pattern rule", rules("pattern")),
    ]


def qv_lint_rows(args) -> list[Row]:
    """The command cold on one core and on every core, and warm with its result cache."""
    cores = os.process_cpu_count() or 1

    def qv_lint(*options):
        return lambda c: [str(args.qv_lint), *options, *path_arguments(c, args.paths, False)]

    def cache_dir(c, kind):
        return str(c.root.parent / f"{c.root.name}.qv_lint_cache.{kind}")

    def warm(kind):
        return lambda c: qv_lint("--cache-dir", cache_dir(c, kind))(c)

    def many_rules_warm(c):
        return qv_lint("--cache-dir", cache_dir(c, "many"), "--config",
                       query_rules_config(c, "many"))(c)

    # qv-lint exits 1 when it reports findings, 2 when a file cannot be read.
    codes = (0, 1, 2)
    return [
        Row("qv-lint -j 1, cold", qv_lint("--no-cache", "-j", "1"), ok_exit_codes=codes),
        Row("qv-lint -j 1 + 5 query rules, cold",
            lambda c: qv_lint("--no-cache", "-j", "1", "--config", query_rules_config(c))(c),
            ok_exit_codes=codes),
        Row("qv-lint -j 1 + 500 rules, cold",
            lambda c: qv_lint("--no-cache", "-j", "1", "--config", query_rules_config(c, "many"))(c),
            ok_exit_codes=codes),
        Row(f"qv-lint -j {cores}, cold", qv_lint("--no-cache", "-j", str(cores)), ok_exit_codes=codes),
        Row("qv-lint warm, nothing changed", warm("same"), ok_exit_codes=codes,
            prepare=warmed_up(warm("same"), codes)),
        Row("qv-lint warm + 500 rules, nothing changed", many_rules_warm, ok_exit_codes=codes,
            prepare=warmed_up(many_rules_warm, codes)),
        Row("qv-lint warm, one file changed", warm("one"), ok_exit_codes=codes,
            prepare=lambda c: (warmed_up(warm("one"), codes)(c), toggle_one_file(c)),
            finish=toggle_one_file),
        # As a CI job that restores an earlier job's cache into its own checkout.
        Row("qv-lint warm, another copy's cache", warm("travelled"), ok_exit_codes=codes,
            prepare=lambda c: (warmed_up(warm("origin"), codes)(c),
                               fresh_copy_with_cache(c, cache_dir(c, "origin"),
                                                     cache_dir(c, "travelled"))),
            directory=fresh_copy),
    ]


def fix_rows(args) -> list[Row]:
    """--fix with the five fix rules of fix_rules.py, against a check run with
    the same rules, on one core and on every core: on a fresh copy of the
    corpus, and on a copy already fixed, where there is nothing to fix."""
    cores = os.process_cpu_count() or 1

    def qv_lint(jobs, *options):
        return lambda c: [str(args.qv_lint), "--no-cache", "-j", str(jobs), "--config",
                          fix_rules_config(c), "--select", fix_rules.SELECT, *options,
                          *path_arguments(c, args.paths, False)]

    fix = ("--fix", "--unsafe-fixes")
    codes = (0, 1, 2)

    def already_fixed(jobs):
        def prepare(corpus):
            fresh_fix_copy(corpus)
            done = subprocess.run(qv_lint(jobs, *fix)(corpus), cwd=fix_copy(corpus),
                                  capture_output=True)
            if done.returncode not in codes:
                raise CommandFailed(f"fixing first: exit {done.returncode}")
        return prepare

    rows = []
    for jobs in dict.fromkeys((1, cores)):
        rows += [
            Row(f"qv-lint -j {jobs} + 5 fix rules, check", qv_lint(jobs), ok_exit_codes=codes,
                stdlib_only=True, prepare=fresh_fix_copy, directory=fix_copy),
            Row(f"qv-lint -j {jobs} + 5 fix rules, --fix", qv_lint(jobs, *fix), ok_exit_codes=codes,
                stdlib_only=True, prepare=fresh_fix_copy, directory=fix_copy),
            Row(f"qv-lint -j {jobs} + 5 fix rules, --fix with nothing to fix", qv_lint(jobs, *fix),
                ok_exit_codes=codes, stdlib_only=True, prepare=already_fixed(jobs),
                directory=fix_copy),
        ]
    return rows


def fix_copy(corpus) -> Path:
    return corpus.root.parent / f"{corpus.root.name}.fixed"


def fresh_fix_copy(corpus):
    """A new copy of the corpus for --fix to change."""
    shutil.rmtree(fix_copy(corpus), ignore_errors=True)
    shutil.copytree(corpus.root, fix_copy(corpus))


def fix_rules_config(corpus) -> str:
    """A pyproject.toml beside the corpus that declares the five fix rules."""
    return str(fix_rules.write_pyproject(corpus.root.parent / f"{corpus.root.name}.fix-rules"))


def fresh_copy(corpus) -> Path:
    return corpus.root.parent / f"{corpus.root.name}.copy"


def fresh_copy_with_cache(corpus, origin_cache, copied_cache):
    """A new copy of the corpus at another path, with new times and inodes,
    and a new copy of the cache made in the corpus root."""
    for target in (fresh_copy(corpus), Path(copied_cache)):
        shutil.rmtree(target, ignore_errors=True)
    # shutil.copy, unlike the default copy2, leaves the times to the copy.
    shutil.copytree(corpus.root, fresh_copy(corpus), copy_function=shutil.copy)
    shutil.copytree(origin_cache, copied_cache)


def query_rules_config(corpus, rule_set="five") -> str:
    """A pyproject.toml beside the corpus that declares a set of query rules."""
    suffix = "" if rule_set == "five" else f"-{rule_set}"
    path = corpus.root.parent / f"{corpus.root.name}.query-rules{suffix}" / "pyproject.toml"
    path.parent.mkdir(exist_ok=True)
    path.write_text(query_rules.as_toml(rule_set), encoding="utf-8")
    return str(path)


def warmed_up(command, ok_exit_codes, env=None):
    """A prepare step that runs the command once, so that the measured run finds its cache full."""
    def prepare(corpus):
        done = subprocess.run(command(corpus), cwd=corpus.root, env=env, capture_output=True)
        if done.returncode not in ok_exit_codes:
            raise CommandFailed(f"warming up: exit {done.returncode}")
    return prepare


def toggle_one_file(corpus):
    """Changes the middle file of the corpus; a second call restores it."""
    path = corpus.root / corpus.files[len(corpus.files) // 2]
    text = path.read_bytes()
    marker = b"\n# changed by the benchmark\n"
    path.write_bytes(text.removesuffix(marker) if text.endswith(marker) else text + marker)


def peer_rows(args) -> list[Row]:
    rows = ast_grep_rows(args)
    if args.peers in ("all", "ruff"):
        rows += ruff_rows(args)
    if args.peers == "all":
        rows.append(pylint_row(args))
    return rows


def unavailable_reason(command: list[str], env=None) -> str | None:
    try:
        subprocess.run(command, env=env, check=True, capture_output=True, timeout=120)
    except (OSError, subprocess.SubprocessError) as error:
        return f"unavailable: {error}"[:120]
    return None


def ruff_rows(args) -> list[Row]:
    ruff = str(args.peers_root / "usr/bin/ruff") if args.peers_root else None
    missing = (f"unavailable: {args.peers_error or 'no peers root'}" if ruff is None
               else unavailable_reason([ruff, "--version"]))

    def command(corpus):
        # Isolated from any configuration, no cache, and no default exclusions,
        # so it sees the same files as the others.
        return [ruff, "check", "--isolated", "--no-cache", "--select", "PLC0415",
                "--config", "exclude = []", *path_arguments(corpus, args.paths, False)]

    def warm_command(corpus):
        cold = command(corpus)
        cache = str(corpus.root.parent / f"{corpus.root.name}.ruff_cache")
        return [cold[0], *[arg if arg != "--no-cache" else f"--cache-dir={cache}"
                           for arg in cold[1:]]]

    # ruff's thread pool takes its size from this variable.
    single = dict(os.environ, RAYON_NUM_THREADS="1")
    return [
        Row("ruff PLC0415, 1 thread", command, env=single, ok_exit_codes=(0, 1), unavailable=missing),
        Row("ruff PLC0415, default threads", command, ok_exit_codes=(0, 1), unavailable=missing),
        Row("ruff PLC0415 warm, its cache", warm_command, ok_exit_codes=(0, 1),
            unavailable=missing, prepare=warmed_up(warm_command, (0, 1))),
    ]


def ast_grep_rows(args) -> list[Row]:
    """ast-grep running the same query rules as the query-rule rows, one thread."""
    binary = str(args.ast_grep) if args.ast_grep else None
    missing = ("unavailable: no ast-grep (scripts/setup-ast-grep.sh)" if binary is None
               else unavailable_reason([binary, "--version"]))

    def command(rules):
        # Paths rather than a list file: ast-grep reads no list of paths. No
        # ignore files either, so that it sees the same files as the others.
        return lambda corpus: [binary, "scan", "--threads", "1", "--json=stream",
                               "--no-ignore", "parent", "--no-ignore", "vcs", "--no-ignore", "hidden",
                               "--rule", str(BENCH_DIR / "ast-grep" / f"{rules}.yml"),
                               *path_arguments(corpus, args.paths, False)]

    return [
        Row("ast-grep, 5 query rules, 1 thread", command("five"), ok_exit_codes=(0, 1),
            unavailable=missing),
        Row("ast-grep, 5 query rules, 2 relational, 1 thread", command("relational"),
            ok_exit_codes=(0, 1), unavailable=missing),
    ]


def pylint_row(args) -> Row:
    python = str(args.python_root / "usr/bin/python3.14") if args.python_root else None
    env = None
    if args.peers_root is None or python is None:
        missing = f"unavailable: {args.peers_error or 'no peers root'}"
    else:
        env = dict(os.environ, PYTHONPATH=str(args.peers_root / "usr/lib/python3/dist-packages"))
        missing = unavailable_reason([python, "-m", "pylint", "--version"], env)

    def command(corpus):
        recursive = ["--recursive=y"] if args.paths == "root" else []
        return [python, "-m", "pylint", "--disable=all", "--enable=import-outside-toplevel",
                "--jobs=1", "--persistent=n", "--score=n", *recursive,
                *path_arguments(corpus, args.paths, False)]

    # pylint's exit status is a bit mask of message kinds; 32 is a usage error.
    return Row("pylint import-outside-toplevel, jobs 1", command, env=env,
               ok_exit_codes=tuple(range(32)), rounds=args.pylint_rounds, unavailable=missing)


def run_rounds(rows: list[Row], found: list[corpora.Corpus], args) -> None:
    """Round-robin over corpora and rows, so slow drifts of the machine's load
    spread over every row alike."""
    for round_index in range(args.rounds):
        for corpus in found:
            for row in rows:
                if row.unavailable or corpus.name in row.failures:
                    continue
                if row.stdlib_only and not corpus.name.startswith("stdlib"):
                    continue
                if row.rounds is not None and round_index >= row.rounds:
                    continue
                log(f"round {round_index + 1}/{args.rounds}: {row.name} on {corpus.name}")
                prepared = False
                try:
                    if row.prepare:
                        row.prepare(corpus)
                    prepared = True
                    directory = row.directory(corpus) if row.directory else corpus.root
                    sample = measure(args.launcher, row.command(corpus), directory, row.env,
                                     row.ok_exit_codes, args.timeout)
                except CommandFailed as failure:
                    row.failures[corpus.name] = f"failed: {failure}"
                    continue
                finally:
                    if prepared and row.finish:
                        row.finish(corpus)
                row.samples.setdefault(corpus.name, []).append(sample)


def median_wall(row: Row, corpus: corpora.Corpus) -> float | None:
    samples = row.samples.get(corpus.name)
    return statistics.median(s.wall for s in samples) if samples else None


def median_cpu(row: Row, corpus: corpora.Corpus) -> float | None:
    samples = row.samples.get(corpus.name)
    return statistics.median(s.cpu for s in samples) if samples else None


def table(rows: list[Row], found: list[corpora.Corpus]) -> list[str]:
    header = ("corpus", "row", "runs", "wall s", "CPU s", "max RSS MB", "files/s", "MB/s", "x floor")
    lines = [header]
    floor = next(row for row in rows if row.name == FLOOR)
    for corpus in found:
        floor_wall = median_wall(floor, corpus)
        for row in rows:
            samples = row.samples.get(corpus.name)
            if row.stdlib_only and not corpus.name.startswith("stdlib"):
                continue
            if not samples:
                reason = row.unavailable or row.failures.get(corpus.name) or "not run"
                lines.append((corpus.name, row.name, "0", reason))
                continue
            wall = median_wall(row, corpus)
            cpu = statistics.median(s.cpu for s in samples)
            rss = max(s.max_rss for s in samples) / 2**20
            ratio = f"{wall / floor_wall:.2f}" if floor_wall else "-"
            lines.append((corpus.name, row.name, str(len(samples)), f"{wall:.3f}", f"{cpu:.3f}",
                          f"{rss:.0f}", f"{len(corpus.files) / wall:,.0f}",
                          f"{corpus.bytes / 2**20 / wall:.2f}", ratio))
    return format_columns(lines)


# (name, numerator row, denominator row, target): ratios of median wall times.
RATIOS = [
    ("cold on every core / cold -j 1", "qv-lint -j {cores}, cold", "qv-lint -j 1, cold", "<= 0.6"),
    ("warm / cold -j 1", "qv-lint warm, nothing changed", "qv-lint -j 1, cold", "<= 0.1"),
    ("another copy's cache / cold -j 1", "qv-lint warm, another copy's cache",
     "qv-lint -j 1, cold", "<= 0.15"),
    ("warm / ruff warm", "qv-lint warm, nothing changed", "ruff PLC0415 warm, its cache", "< 1"),
    ("one file changed / warm", "qv-lint warm, one file changed", "qv-lint warm, nothing changed",
     "about 1"),
    ("print(): pattern / query", "check_files + print() as a pattern rule",
     "check_files + print() as a query rule", "<= 1.05"),
    ("5 pattern rules / floor", "check_files + 5 pattern rules", FLOOR, "<= 1.4"),
    ("--fix, nothing to fix / check, -j 1", "qv-lint -j 1 + 5 fix rules, --fix with nothing to fix",
     "qv-lint -j 1 + 5 fix rules, check", "<= 1.05"),
    ("--fix / check, -j 1", "qv-lint -j 1 + 5 fix rules, --fix", "qv-lint -j 1 + 5 fix rules, check",
     "<= 2"),
    ("--fix, nothing to fix / check, -j {cores}",
     "qv-lint -j {cores} + 5 fix rules, --fix with nothing to fix",
     "qv-lint -j {cores} + 5 fix rules, check", "<= 1.05"),
    ("--fix / check, -j {cores}", "qv-lint -j {cores} + 5 fix rules, --fix",
     "qv-lint -j {cores} + 5 fix rules, check", "<= 2"),
]


# (name, row, row without the rules, target): what many rules add, as the
# difference of median times in seconds.
DIFFERENCES = [
    ("500 rules added to a cold -j 1 run", "qv-lint -j 1 + 500 rules, cold", "qv-lint -j 1, cold",
     "<= 1.5 s"),
    ("500 rules added to a warm run", "qv-lint warm + 500 rules, nothing changed",
     "qv-lint warm, nothing changed", "<= 0.5 s"),
]


# (name, numerator row, denominator row, target): ratios of peak memory (the
# largest maximum RSS of the runs).
MEMORY_RATIOS = [
    ("peak memory: check_files + 5 query rules / check_files", "check_files + 5 query rules",
     "check_files", "<= 1.2"),
    ("peak memory: qv-lint + 5 query rules / qv-lint", "qv-lint -j 1 + 5 query rules, cold",
     "qv-lint -j 1, cold", "<= 1.2"),
]


def peak_rss(row: Row, corpus: corpora.Corpus) -> float | None:
    samples = row.samples.get(corpus.name)
    return max(s.max_rss for s in samples) if samples else None


def ratios(rows: list[Row], found: list[corpora.Corpus]) -> list[str]:
    """The issue's targets, as ratios of medians measured in this run."""
    by_name = {row.name: row for row in rows}
    cores = os.process_cpu_count() or 1
    lines = [("corpus", "ratio", "value", "CPU", "target")]
    for corpus in found:
        for name, top, bottom, target in RATIOS:
            rows_used = [by_name.get(row.format(cores=cores)) for row in (top, bottom)]
            walls = [median_wall(row, corpus) if row else None for row in rows_used]
            value = f"{walls[0] / walls[1]:.3f}" if None not in walls else "-"
            # On a loaded machine the CPU times hold better than the wall times.
            cpus = [median_cpu(row, corpus) if row else None for row in rows_used]
            cpu = f"{cpus[0] / cpus[1]:.3f}" if None not in cpus else "-"
            lines.append((corpus.name, name.format(cores=cores), value, cpu, target))
        for name, top, bottom, target in DIFFERENCES:
            rows_used = [by_name.get(row) for row in (top, bottom)]
            walls = [median_wall(row, corpus) if row else None for row in rows_used]
            cpus = [median_cpu(row, corpus) if row else None for row in rows_used]
            value = f"{walls[0] - walls[1]:+.2f} s" if None not in walls else "-"
            cpu = f"{cpus[0] - cpus[1]:+.2f} s" if None not in cpus else "-"
            lines.append((corpus.name, name, value, cpu, target))
        for name, top, bottom, target in MEMORY_RATIOS:
            rows_used = [by_name.get(row.format(cores=cores)) for row in (top, bottom)]
            peaks = [peak_rss(row, corpus) if row else None for row in rows_used]
            value = f"{peaks[0] / peaks[1]:.3f}" if None not in peaks else "-"
            lines.append((corpus.name, name, value, "-", target))
    return format_columns(lines)


def format_columns(lines: list[tuple[str, ...]]) -> list[str]:
    """Left-aligned text columns, right-aligned numbers; a row with a reason
    instead of numbers lets the reason run across the number columns."""
    full = [line for line in lines if len(line) == len(lines[0])]
    widths = [max(len(line[i]) for line in full) for i in range(len(lines[0]))]
    out = []
    for line in lines:
        cells = [line[0].ljust(widths[0]), line[1].ljust(widths[1])]
        cells += [cell.rjust(width) for cell, width in zip(line[2:], widths[2:])]
        out.append("  ".join(cells).rstrip())
        if line is lines[0]:
            out.append("-" * len(out[-1]))
    return out


def describe(found, args) -> list[str]:
    lines = [f"qv-linter benchmark, {time.strftime('%Y-%m-%d %H:%M')}, {platform.machine()}, "
             f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.2f} at the end",
             f"paths given: {'the corpus root' if args.paths == 'root' else 'the explicit file list'}; "
             f"rounds: {args.rounds}, pylint {min(args.pylint_rounds, args.rounds)}"]
    for corpus in found:
        lines.append(f"  {corpus.name}: {len(corpus.files):,} files, "
                     f"{corpus.bytes / 2**20:.1f} MB ({corpus.root})")
    lines += [
        "wall and CPU (user+sys): medians over the runs; max RSS: largest over the runs;",
        "files/s, MB/s: the corpus per median wall second; x floor: median wall over the",
        "parse floor's on the same corpus. Every run is a fresh process, interpreter start included.",
    ]
    return lines


def log(message: str) -> None:
    print(f"bench: {message}", file=sys.stderr, flush=True)


def main(argv) -> int:
    args = parse_args(argv)
    log("preparing the corpora")
    found = prepare_corpora(args)
    rows = engine_rows(args) + peer_rows(args)
    if args.rows:
        rows = [row for row in rows if row.name == FLOOR or any(w in row.name for w in args.rows)]
    run_rounds(rows, found, args)
    print("\n".join(describe(found, args) + [""] + table(rows, found) + [""]
                    + ratios(rows, found)))
    if args.ast_grep and not args.rows:
        print("\n" + "\n".join(pattern_comparison(args, found)))
    return 0


def pattern_comparison(args, found) -> list[str]:
    """The ten pattern rules against ast-grep, finding by finding, on the
    standard library and on Django."""
    corpus_list = [c for c in found if c.name.startswith("stdlib")]
    if not args.quick:
        try:
            corpus_list.append(corpora.django(args.cache))
        except corpora.Unavailable as missing:
            log(f"no Django corpus: {missing}")
    lines = ["pattern rules against ast-grep (file, line and column of each finding)"]
    for corpus in corpus_list:
        log(f"comparing the pattern rules with ast-grep on {corpus.name}")
        compared = subprocess.run(
            [sys.executable, str(BENCH_DIR / "compare_ast_grep.py"), str(args.ast_grep),
             str(corpus.root), "patterns"], capture_output=True, text=True)
        lines += [f"  {corpus.name}:"] + ["    " + line for line in compared.stdout.splitlines()]
        if compared.returncode:
            lines.append(f"    failed: {compared.stderr.strip().splitlines()[-1:]}")
    return lines


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
