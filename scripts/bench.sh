#!/usr/bin/env bash
# Run the benchmark (bench/bench.py) with the tools it compares: the installed
# qv-lint, the parsing-floor program (built here) and the peer linters (set
# up here; a peer that cannot be had gets a row saying so). Expects the
# project to be built and installed in build/venv (./dev bench does that).
#
#   scripts/bench.sh [--quick] [--paths root|files] [--peers all|ruff|none] ...
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$repo/build"
venv="$build/venv"
cache="${QV_CACHE:-$HOME/.cache/qv-linter}"

log() { echo "bench: $*" >&2; }

log "building the parsing floor and the launcher"
cmake -S "$repo" -B "$build/bench" -DQV_BUILD_BENCH=ON -DQV_BUILD_EXTENSION=OFF \
  -DQV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build/bench" --target parse_floor measured_run -j2 >/dev/null

peers_args=()
if [[ " $* " != *" --peers none "* ]]; then
  if peers_root=$("$repo/scripts/setup-peers.sh"); then
    peers_args=(--peers-root "$peers_root")
  else
    peers_args=(--peers-error "scripts/setup-peers.sh failed (see above)")
  fi
fi

if ast_grep=$("$repo/scripts/setup-ast-grep.sh"); then
  peers_args+=(--ast-grep "$ast_grep")
fi

exec "$venv/bin/python" "$repo/bench/bench.py" \
  --cache "$cache/bench" \
  --qv-lint "$venv/bin/qv-lint" \
  --parse-floor "$build/bench/parse_floor" \
  --launcher "$build/bench/measured_run" \
  --python-root "$(cat "$venv/.root")" \
  "${peers_args[@]}" "$@"
