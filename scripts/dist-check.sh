#!/usr/bin/env bash
# CI's check of what is shipped, after scripts/dist.sh has filled dist/:
#   1. a second wheel is built from the sdist with npm absent from PATH and an
#      empty source cache, so only what the sdist carries can be used, and it
#      must hold the same files as the shipped one;
#   2. the shipped wheel is installed with pip --no-index into a new
#      environment of the set-up's Python that has nothing else in it;
#   3. that environment's qv-lint lints a small tree, and its extension must
#      find every library outside the C and C++ runtimes inside the wheel.
# Expects ./dev setup to have run (the release venv in build/venv).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
venv="$repo/build/venv"
dist="$repo/dist"

log() { echo "dist-check: $*" >&2; }
fail() { log "$*"; exit 1; }

root="$(cat "$venv/.root")"
python="$root/usr/bin/python3.14"
pip=("$root"/usr/share/python-wheels/pip-*.whl)
sdist=("$dist"/*.tar.gz)
wheel=("$dist"/*.whl)

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A directory of links to every program on PATH except npm and Node.js.
path_without_npm() {
  local bin="$work/bin" dir program name
  mkdir -p "$bin"
  local dirs; IFS=: read -ra dirs <<<"$PATH"
  for dir in "${dirs[@]}"; do
    for program in "$dir"/*; do
      name="${program##*/}"
      case "$name" in npm | npx | node | nodejs | corepack) continue ;; esac
      [[ -x "$program" && ! -e "$bin/$name" ]] && ln -s "$program" "$bin/$name"
    done
  done
  echo "$bin"
}

wheel_files() { "$python" -m zipfile -l "$1" | awk 'NR > 1 { print $1 }' | sort; }

build_wheel_from_sdist() {
  log "building a wheel from ${sdist[0]##*/} without npm or a source cache"
  local offline_path; offline_path="$(path_without_npm)"
  PATH="$offline_path" QV_CACHE="$work/empty-cache" CMAKE_BUILD_PARALLEL_LEVEL=2 \
    "$venv/bin/python" "${pip[0]}/pip" wheel --quiet --no-index --no-build-isolation --no-deps \
    --disable-pip-version-check --wheel-dir "$work/from-sdist" "${sdist[0]}" >&2
  [[ ! -e "$work/empty-cache/sources" ]] || fail "the build from the sdist fetched sources"
  # The shipped wheel has the grafted libraries and the repair's records too.
  local built=("$work"/from-sdist/*.whl)
  local missing; missing="$(comm -23 <(wheel_files "${built[0]}" | grep -v '\.dist-info/') \
    <(wheel_files "${wheel[0]}"))"
  [[ -z "$missing" ]] || fail "the shipped wheel lacks files of the wheel built from the sdist: $missing"
}

install_into_new_environment() {
  log "installing ${wheel[0]##*/} into a new environment"
  "$python" -m venv --without-pip "$work/env"
  "$work/env/bin/python" "${pip[0]}/pip" install --quiet --no-index --disable-pip-version-check \
    "${wheel[0]}" >&2
}

# Every library the installed extension loads comes from the environment,
# except the C and C++ runtimes that the manylinux policy lets it expect.
check_libraries_resolve_inside() {
  local extension=("$work"/env/lib/python3.14/site-packages/qv_linter/_internal.*.so)
  local outside; outside="$(ldd "${extension[0]}" | awk '$3 ~ /^\// { print $3 }' |
    grep -v "^$work/env/" |
    grep -Ev '/(libc|libm|libstdc\+\+|libgcc_s|ld-linux-x86-64|libpthread|libdl|librt)\.so' || true)"
  [[ -z "$outside" ]] || fail "the installed extension loads libraries from outside the wheel: $outside"
  log "libraries loaded from the wheel: $(ldd "${extension[0]}" | awk -v env="$work/env/" \
    'index($3, env) == 1 { print $1 }' | paste -sd' ' | grep . || echo none)"
}

lint_a_small_tree() {
  local tree="$work/tree"
  mkdir -p "$tree/pkg"
  printf 'import os\n\n\ndef cwd():\n    return os.getcwd()\n' > "$tree/pkg/good.py"
  printf 'def later():\n    import os\n    return os\n' > "$tree/pkg/bad.py"
  local status=0 output
  output="$(cd "$tree" && "$work/env/bin/qv-lint" --quiet pkg)" || status=$?
  [[ $status -eq 1 && "$output" == "pkg/bad.py:2:5: QV001 "* && "$output" != *$'\n'* ]] ||
    fail "linting the small tree gave status $status and: $output"
  "$work/env/bin/qv-lint" --version >&2
}

start=$SECONDS
build_wheel_from_sdist
install_into_new_environment
check_libraries_resolve_inside
lint_a_small_tree
log "passed in $((SECONDS - start)) s"
