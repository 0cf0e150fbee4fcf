#!/usr/bin/env bash
# Hardening runs on top of ./dev test, each in its own build directory:
#
#   asan    the extension and the C++ tests built with AddressSanitizer and
#           UndefinedBehaviorSanitizer; ctest, then the whole pytest suite
#           and the stress inputs (huge, deep and many files) with the
#           sanitizer runtime preloaded
#   leaks   the extension built for the debug interpreter (python3.14d); the
#           whole pytest suite on it, which adds the reference-leak test
#   fuzz    libFuzzer targets built with clang, each run for a bounded time
#           after replaying its regression inputs
#   stress  the stress and concurrency tests, the rules' comparisons with
#           ast and the fixes' with ast-grep over the whole standard library,
#           on the release build, timed
#
#   scripts/harden.sh [STEP ...]        (default: every step, in this order)
#
# QV_FUZZ_SECONDS (default 30) bounds each fuzz target's run.
# Expects ./dev setup to have run (the release venv in build/venv).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$repo/build"
venv="$build/venv"

log() { echo "harden: $*" >&2; }

as_root() { if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi; }

# clang and its runtime libraries (libFuzzer) for the fuzz targets.
harden_packages=(clang-14 libclang-rt-14-dev)

install_harden_packages() {
  local missing=()
  for pkg in "${harden_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || missing+=("$pkg")
  done
  (( ${#missing[@]} == 0 )) && return
  log "installing ${missing[*]}"
  as_root apt-get install -y -q "${missing[@]}" >&2 \
    || { as_root apt-get update -q >&2 && as_root apt-get install -y -q "${missing[@]}" >&2; }
}

python_root="$("$repo/scripts/setup-python.sh" --debug)"
sources="$("$repo/scripts/fetch-sources.sh")"

# Configures (once) and builds one CMake tree; extra arguments are -D options.
cmake_build() {
  local dir="$1"; shift
  if [[ ! -f "$dir/CMakeCache.txt" ]]; then
    cmake -S "$repo" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQV_SOURCES_DIR="$sources" -DPython_ROOT_DIR="$python_root/usr" "$@" >&2
  fi
  cmake --build "$dir" -j2 >&2
}

# A directory that holds the package's Python files and the extension built
# in `dir`, to be put first on PYTHONPATH.
stage_package() {
  local dir="$1" stage="$1/stage"
  rm -rf "$stage"
  mkdir -p "$stage"
  cp -r "$repo/python/qv_linter" "$stage/"
  find "$stage" -name __pycache__ -prune -exec rm -rf {} +
  cp "$dir"/_internal*.so "$stage/qv_linter/"
  echo "$stage"
}

# Fails unless `python` imports the extension from `stage`.
check_import_origin() {
  local python="$1" stage="$2"
  local origin
  origin=$(cd "$repo" && "$python" -c 'import qv_linter._internal as m; print(m.__file__)')
  [[ "$origin" == "$stage/"* ]] || { log "tests would import $origin, not the build in $stage"; exit 1; }
  log "extension under test: $origin"
}

# Runs pytest on the given test paths (default: the whole suite).
run_pytest() {
  local python="$1"; shift
  (( $# )) || set -- tests/python
  (cd "$repo" && "$python" -m pytest -q -p no:cacheprovider "$@")
}

step_asan() {
  local dir="$build/asan"
  log "ASan+UBSan build"
  cmake_build "$dir" -DQV_SANITIZE=address,undefined -DQV_BUILD_TESTS=ON \
    -DPython_EXECUTABLE="$python_root/usr/bin/python3.14"
  # Every report is fatal and fails the run with a distinct exit code.
  export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:abort_on_error=0:exitcode=86:detect_stack_use_after_return=1:strict_string_checks=1"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=87"
  log "C++ tests under the sanitizers"
  ctest --test-dir "$dir" --output-on-failure -j2 >&2

  local stage; stage=$(stage_package "$dir")
  local runtime
  runtime="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
  # The interpreter is not instrumented: preload the runtime, and let Python
  # allocate through malloc so that overruns into its objects are caught too.
  (
    export LD_PRELOAD="$runtime" PYTHONMALLOC=malloc PYTHONPATH="$stage"
    check_import_origin "$venv/bin/python" "$stage"
    log "pytest under the sanitizers"
    run_pytest "$venv/bin/python"
    # The whole-library comparisons with ast are about results, not memory:
    # they run in full on the release build (step_stress), sampled here.
    log "stress inputs under the sanitizers"
    QV_STRESS=1 run_pytest "$venv/bin/python" tests/python/test_stress.py
  )
}

step_leaks() {
  local dir="$build/debug"
  log "build for the debug interpreter"
  # Unoptimised: quick to build, and the debug interpreter is slow anyway.
  # Debian's python3.14d headers are links to the release ones, and the
  # compiler then reads the release pyconfig.h next to them: Py_DEBUG must be
  # given explicitly, or the extension is built for the release ABI and its
  # reference counting escapes the debug interpreter's totals.
  cmake_build "$dir" -DCMAKE_BUILD_TYPE=Debug -DQV_BUILD_TESTS=OFF \
    -DCMAKE_C_FLAGS=-DPy_DEBUG -DCMAKE_CXX_FLAGS=-DPy_DEBUG \
    -DPython_EXECUTABLE="$python_root/usr/bin/python3.14d"
  local symbols; symbols=$(nm -D --undefined-only "$dir"/_internal*.so)
  if [[ "$symbols" != *_Py_INCREF_IncRefTotal* ]]; then
    log "the extension in $dir is not built for the debug interpreter's ABI"
    exit 1
  fi
  local stage; stage=$(stage_package "$dir")
  local python="$python_root/usr/bin/python3.14d"
  (
    export PYTHONPATH="$stage"
    check_import_origin "$python" "$stage"
    log "pytest on the debug interpreter (reference-leak test included)"
    run_pytest "$python" -rs tests/python
  )
}

step_fuzz() {
  install_harden_packages
  # The fuzz build takes its compile commands from the sanitizer build.
  [[ -f "$build/asan/compile_commands.json" ]] || cmake_build "$build/asan" \
    -DQV_SANITIZE=address,undefined -DQV_BUILD_TESTS=ON \
    -DPython_EXECUTABLE="$python_root/usr/bin/python3.14"
  "$python_root/usr/bin/python3.14" "$repo/tests/fuzz/fuzz.py" \
    --compile-commands "$build/asan/compile_commands.json" --out "$build/fuzz" \
    --seconds "${QV_FUZZ_SECONDS:-30}"
}

step_stress() {
  log "stress, concurrency and whole-library tests on the release build"
  (export QV_STRESS=1; run_pytest "$venv/bin/python" tests/python/test_stress.py \
    tests/python/test_concurrency.py tests/python/test_corpus.py \
    tests/python/test_query_corpus.py tests/python/test_fix_agreement.py --durations=0)
}

steps=("$@")
(( ${#steps[@]} )) || steps=(asan leaks fuzz stress)
for step in "${steps[@]}"; do
  case "$step" in
    asan|leaks|fuzz|stress) start=$SECONDS; "step_$step"; log "$step passed in $((SECONDS - start)) s" ;;
    *) log "unknown step: $step (asan, leaks, fuzz, stress)"; exit 2 ;;
  esac
done
