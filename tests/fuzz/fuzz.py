"""Builds the libFuzzer targets in this directory and runs each for a while.

The core library is compiled from the same commands that CMake generated
for the sanitizer build (compile_commands.json), with clang instead of g++
and with coverage instrumentation. clang 14 cannot compile std::expected
from g++ 12's standard library, so a source file that clang refuses is
compiled with the original g++ command instead, without instrumentation:
such files are still linked into the targets and run, but the fuzzer sees
no coverage inside them. The build says which files took that road.

Each target first replays its regression inputs (regressions/<target>/),
then fuzzes for the given time from its seed corpus (corpus/<target>/) and
a working corpus kept in the build directory.
"""

import argparse
import concurrent.futures
import json
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
CLANG, CLANGXX = "clang-14", "clang++-14"
INSTRUMENT = ["-fsanitize=address,undefined,fuzzer-no-link", "-fno-sanitize-recover=all",
              "-fno-omit-frame-pointer", "-O1", "-g"]
# The CMake targets whose objects make up the library under test.
LIBRARIES = ("qv_core", "tree_sitter", "tree_sitter_python")


def log(message):
    print(f"fuzz: {message}", file=sys.stderr, flush=True)


def arguments_of(entry):
    return entry.get("arguments") or shlex.split(entry["command"])


def output_of(entry):
    arguments = arguments_of(entry)
    return arguments[arguments.index("-o") + 1]


def library_of(entry):
    match = re.search(r"CMakeFiles/([A-Za-z_]+)\.dir/", output_of(entry))
    return match.group(1) if match and match.group(1) in LIBRARIES else None


def without_sanitizers(arguments):
    dropped = ("-fsanitize", "-fno-sanitize", "-fno-omit-frame-pointer")
    return [a for a in arguments if not a.startswith(dropped)]


def with_output(arguments, output):
    """The command with its -o target replaced and dependency output added."""
    result, skip = [], False
    for argument in arguments:
        if skip:
            skip = False
            continue
        if argument == "-o":
            skip = True
            continue
        result.append(argument)
    return result + ["-o", str(output), "-MMD", "-MF", str(output) + ".d"]


def for_clang(arguments):
    is_cxx = arguments[0].endswith("++")
    converted = [CLANGXX if is_cxx else CLANG]
    for argument in without_sanitizers(arguments[1:]):
        if re.fullmatch(r"-O[0-3s]|-g", argument):
            continue
        converted.append("-std=c++2b" if argument == "-std=c++23" else argument)
    return converted + INSTRUMENT


def is_up_to_date(output, arguments):
    # The command is part of what an object depends on: a new include path
    # (sources fetched again, say) must build it again.
    depfile = pathlib.Path(str(output) + ".d")
    command = pathlib.Path(str(output) + ".command")
    if not output.exists() or not depfile.exists() or not command.exists():
        return False
    if command.read_text() != json.dumps(arguments):
        return False
    built = output.stat().st_mtime
    deps = depfile.read_text().replace("\\\n", " ").split(":", 1)[-1].split()
    return all(pathlib.Path(d).exists() and pathlib.Path(d).stat().st_mtime <= built for d in deps)


def compile_entry(entry, objects):
    source = pathlib.Path(entry["file"])
    output = objects / output_of(entry).replace("/", "_")
    arguments = arguments_of(entry)
    if is_up_to_date(output, arguments):
        return output, None
    pathlib.Path(str(output) + ".command").unlink(missing_ok=True)
    clang = subprocess.run(with_output(for_clang(arguments), output), cwd=entry["directory"],
                           capture_output=True, text=True)
    note = None
    if clang.returncode != 0:
        gcc = subprocess.run(with_output(without_sanitizers(arguments), output),
                             cwd=entry["directory"], capture_output=True, text=True)
        if gcc.returncode != 0:
            raise SystemExit(f"fuzz: {source} compiles with neither clang nor g++:\n{gcc.stderr}")
        first_error = next((l for l in clang.stderr.splitlines() if "error:" in l), "")
        note = f"{source.name} compiled with g++, uninstrumented ({first_error.strip()})"
    pathlib.Path(str(output) + ".command").write_text(json.dumps(arguments))
    return output, note


def build(compile_commands, out):
    entries = [e for e in json.loads(compile_commands.read_text()) if library_of(e)]
    objects = out / "obj"
    objects.mkdir(parents=True, exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        built = list(pool.map(lambda e: (e, *compile_entry(e, objects)), entries))
    for _, _, note in built:
        if note:
            log(note)

    archives = []
    for library in LIBRARIES:
        archive = out / f"lib{library}.a"
        members = [str(o) for e, o, _ in built if library_of(e) == library]
        archive.unlink(missing_ok=True)
        subprocess.run(["ar", "rcs", str(archive), *members], check=True)
        archives.append(str(archive))

    # Include directories and definitions as the core library sees them.
    core = next(e for e in entries if library_of(e) == "qv_core")
    flags = [a for a in arguments_of(core) if a.startswith(("-I", "-D"))]
    libraries = ["-ltomlplusplus"] if any("TOML_SHARED_LIB=1" in f for f in flags) else []
    libraries.append("-lre2")  # the regular expressions of queries, a shared library

    targets = {}
    for source in sorted(HERE.glob("*_fuzz.cpp")):
        name = source.stem.removesuffix("_fuzz")
        binary = out / f"{name}_fuzz"
        subprocess.run([CLANGXX, "-std=c++2b", "-Wall", "-Wextra", *flags, *INSTRUMENT,
                        "-fsanitize=address,undefined,fuzzer", str(source), *archives,
                        *libraries, "-o", str(binary)], check=True)
        targets[name] = binary
    return targets


def run_target(name, binary, seconds, out):
    # Targets that need files make them below TMPDIR: keep those in the build.
    scratch = out / "tmp"
    scratch.mkdir(parents=True, exist_ok=True)
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:halt_on_error=1",
               LSAN_OPTIONS=f"suppressions={HERE / 'lsan.supp'}:print_suppressions=0",
               UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1", TMPDIR=str(scratch))
    options = ["-timeout=10", "-rss_limit_mb=2048", "-print_final_stats=1"]
    dictionary = HERE / f"{name}.dict"
    if dictionary.exists():
        options.append(f"-dict={dictionary}")

    regressions = sorted((HERE / "regressions" / name).glob("*"))
    if regressions:
        replay = subprocess.run([str(binary), *options, *map(str, regressions)], env=env,
                                capture_output=True, text=True)
        if replay.returncode != 0:
            sys.stderr.write(replay.stderr[-6000:])
            raise SystemExit(f"fuzz: {name} fails on a regression input")

    corpus = out / "corpus" / name
    artifacts = out / "artifacts" / name
    corpus.mkdir(parents=True, exist_ok=True)
    artifacts.mkdir(parents=True, exist_ok=True)
    seeds = HERE / "corpus" / name
    run = subprocess.run(
        [str(binary), *options, f"-max_total_time={seconds}", f"-artifact_prefix={artifacts}/",
         str(corpus), str(seeds)],
        env=env, capture_output=True, text=True)
    stats = dict(re.findall(r"stat::(\w+):\s+(\d+)", run.stderr))
    if run.returncode != 0:
        sys.stderr.write(run.stderr[-8000:])
        found = sorted(artifacts.iterdir())
        raise SystemExit(f"fuzz: {name} found a failure; inputs: {[str(f) for f in found]} "
                         f"(keep each as a regression case in {HERE / 'regressions' / name})")
    log(f"{name}: {stats.get('number_of_executed_units', '?')} executions in {seconds} s, "
        f"{len(list(corpus.iterdir()))} inputs in the working corpus, "
        f"{len(regressions)} regression inputs replayed, nothing found")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--compile-commands", type=pathlib.Path, required=True)
    parser.add_argument("--out", type=pathlib.Path, required=True)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("targets", nargs="*", help="only these targets (default: all)")
    args = parser.parse_args()
    for tool in (CLANG, CLANGXX):
        if shutil.which(tool) is None:
            raise SystemExit(f"fuzz: {tool} is needed")
    out = args.out.resolve()
    targets = build(args.compile_commands, out)
    for name, binary in targets.items():
        if not args.targets or name in args.targets:
            run_target(name, binary, args.seconds, out)


if __name__ == "__main__":
    main()
