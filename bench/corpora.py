"""The benchmark's corpora, prepared once and cached so that the set stays fixed.

Each corpus is a directory of Python files. Generated content depends only on
the generator's version and parameters, never on the clock or the machine.
"""

import random
import shutil
import subprocess
import sysconfig
import tempfile
from dataclasses import dataclass
from pathlib import Path

# Bump when the generated content changes, so stale caches are not reused.
GENERATOR_VERSION = 1


@dataclass(frozen=True)
class Corpus:
    name: str
    root: Path
    files: tuple[str, ...]  # paths relative to root, in a stable order
    bytes: int


def _corpus(name: str, root: Path) -> Corpus:
    files = tuple(sorted(str(p.relative_to(root)) for p in root.rglob("*.py") if p.is_file()))
    return Corpus(name, root, files, sum((root / f).stat().st_size for f in files))


def _prepared(root: Path, fill) -> Path:
    """Fills root once; a marker file tells a complete corpus from an interrupted one."""
    marker = root / ".complete"
    if not marker.exists():
        shutil.rmtree(root, ignore_errors=True)
        root.mkdir(parents=True)
        fill(root)
        marker.touch()
    return root


def stdlib(cache: Path, limit: int | None = None) -> Corpus:
    """A copy of the running interpreter's standard library (its .py files only)."""
    source = Path(sysconfig.get_paths()["stdlib"])
    version = sysconfig.get_python_version()
    wanted = [
        p for p in sorted(source.rglob("*.py"))
        # Debian points some modules at files outside the root; a copy of a
        # dangling link would be a file that no tool can read.
        if p.is_file() and not {"site-packages", "dist-packages"} & set(p.parts)
    ][:limit]
    suffix = "" if limit is None else f"-first{limit}"

    def fill(root: Path) -> None:
        for path in wanted:
            target = root / path.relative_to(source)
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(path, target)

    # Named by its size too: another set of files (a test suite installed
    # or not) is another corpus.
    root = _prepared(cache / f"stdlib-{version}-{len(wanted)}{suffix}", fill)
    return _corpus(f"stdlib {version}", root)


class Unavailable(Exception):
    """A corpus that cannot be had on this machine."""


def django(cache: Path) -> Corpus:
    """Django, from Debian's python3-django package, unpacked (its .py files)."""
    with tempfile.TemporaryDirectory() as work:
        try:
            subprocess.run(["apt-get", "download", "python3-django"], cwd=work, check=True,
                           capture_output=True)
        except (OSError, subprocess.CalledProcessError) as error:
            raise Unavailable(f"apt-get download python3-django failed: {error}") from error
        [deb] = Path(work).glob("*.deb")
        version = subprocess.run(["dpkg-deb", "-f", str(deb), "Version"], check=True,
                                 capture_output=True, text=True).stdout.strip()

        def fill(root: Path) -> None:
            unpacked = Path(work) / "unpacked"
            subprocess.run(["dpkg-deb", "-x", str(deb), str(unpacked)], check=True)
            packages = unpacked / "usr/lib/python3/dist-packages"
            # The .py files only: the package links its static files elsewhere.
            for path in sorted((packages / "django").rglob("*.py")):
                target = root / path.relative_to(packages)
                target.parent.mkdir(parents=True, exist_ok=True)
                shutil.copyfile(path, target)

        root = _prepared(cache / f"django-{version.replace(':', '_')}", fill)
    return _corpus(f"django {version}", root)


def _module_text(rng: random.Random, index: int) -> str:
    """One small module: top-level imports, functions, sometimes an import
    inside a function, and in test modules test functions with ifs."""
    lines = ["import os", "import sys", f"from collections import {rng.choice(['deque', 'OrderedDict', 'Counter'])}", ""]
    for n in range(rng.randint(2, 5)):
        name = f"helper_{index}_{n}"
        lines += [f"def {name}(value, limit={rng.randint(1, 99)}):"]
        if rng.random() < 0.3:
            lines += ["    import json", "    value = json.dumps(value)"]
        lines += [
            f"    total = sum(x * {n + 1} for x in range(limit) if x % 3)",
            "    return value if total > limit else os.path.join(str(value), sys.platform)",
            "",
        ]
    return "\n".join(lines) + "\n"


def _test_text(rng: random.Random, index: int) -> str:
    lines = ["import pytest", ""]
    for n in range(rng.randint(1, 4)):
        lines += [f"def test_case_{index}_{n}(tmp_path):", f"    value = {rng.randint(0, 9)}"]
        if rng.random() < 0.5:
            lines += ["    if value > 4:", "        value -= 1", "    elif value:", "        value += 1"]
        if rng.random() < 0.2:
            lines += ["    from pathlib import Path", "    assert Path(tmp_path).exists()"]
        lines += ["    assert value >= 0", ""]
    return "\n".join(lines) + "\n"


def small_files(cache: Path, count: int) -> Corpus:
    """A tree of count small modules, 200 to a package, every tenth a test module."""
    def fill(root: Path) -> None:
        rng = random.Random(count)
        for index in range(count):
            package = root / f"pkg_{index // 200:03d}"
            package.mkdir(exist_ok=True)
            is_test = index % 10 == 0
            name = f"test_mod_{index:05d}.py" if is_test else f"mod_{index:05d}.py"
            text = _test_text(rng, index) if is_test else _module_text(rng, index)
            (package / name).write_text(text)

    root = _prepared(cache / f"small-{count}-v{GENERATOR_VERSION}", fill)
    return _corpus(f"{count:,} small files", root)


def big_file(cache: Path, megabytes: int) -> Corpus:
    """One module of about the given size, made of the small modules' parts."""
    def fill(root: Path) -> None:
        rng = random.Random(megabytes)
        target = megabytes * 1024 * 1024
        written = 0
        with open(root / "big.py", "w") as out:
            index = 0
            while written < target:
                text = _test_text(rng, index) if index % 10 == 0 else _module_text(rng, index)
                written += out.write(text)
                index += 1

    root = _prepared(cache / f"big-{megabytes}mb-v{GENERATOR_VERSION}", fill)
    return _corpus(f"one {megabytes} MB file", root)
