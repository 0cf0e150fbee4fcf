#!/usr/bin/env bash
# Builds what is shipped into dist/:
#   qv_linter-<version>.tar.gz   an sdist that carries the pinned parser
#                                sources in third_party/, so that building it
#                                needs neither npm nor a network
#   qv_linter-<version>-*.whl    the wheel, repaired by auditwheel to a
#                                manylinux tag with the libraries the policy
#                                does not allow grafted in
# Fails unless auditwheel reports the repaired wheel consistent with its tag.
#
# The wheel is built from the working tree in the build directory of
# ./dev setup (build/cmake), so it reuses that build's objects; the CI step
# (scripts/dist-check.sh) builds a second wheel from the sdist from scratch.
# Expects ./dev setup to have run (the release venv in build/venv).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$repo/build"
venv="$build/venv"
work="$build/dist"
dist="$repo/dist"

log() { echo "dist: $*" >&2; }
fail() { log "$*"; exit 1; }

root="$(cat "$venv/.root")"
python="$root/usr/bin/python3.14"
pip=("$root"/usr/share/python-wheels/pip-*.whl)

# The project's files as git sees them (tracked or new, not ignored), with
# what is already deleted left out.
copy_project_files() {
  local into="$1"
  (cd "$repo" && git ls-files -z --cached --others --exclude-standard) |
    while IFS= read -r -d '' file; do
      [[ -e "$repo/$file" ]] && printf '%s\0' "$file"
    done |
    (cd "$repo" && xargs -0 cp --parents -t "$into")
}

build_sdist() {
  local stage="$work/sdist-stage"
  rm -rf "$stage"
  mkdir -p "$stage"
  copy_project_files "$stage"
  # The sources as fetch-sources.sh checked them; CMake prefers these.
  local sources; sources="$("$repo/scripts/fetch-sources.sh")"
  mkdir -p "$stage/third_party"
  cp -r "$sources/tree-sitter" "$sources/tree-sitter-python" "$sources/pins" "$stage/third_party/"
  (cd "$stage" && "$venv/bin/python" -c \
    'import sys; from scikit_build_core.build import build_sdist; print(build_sdist(sys.argv[1]))' \
    "$dist") >/dev/null
}

build_wheel() {
  local into="$1"
  rm -rf "$into"
  "$venv/bin/python" "${pip[0]}/pip" wheel --quiet --no-index --no-build-isolation --no-deps \
    --disable-pip-version-check --wheel-dir "$into" \
    -C build-dir="$build/cmake" -C cmake.define.QV_BUILD_TESTS=ON "$repo" >&2
}

# The NEEDED entries of the extension inside a wheel, on one line.
needed_of_wheel() {
  local wheel="$1" unpacked; unpacked="$(mktemp -d)"
  "$python" -m zipfile -e "$wheel" "$unpacked"
  readelf -d "$unpacked"/qv_linter/_internal.*.so | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd' '
  rm -rf "$unpacked"
}

repair_wheel() {
  local raw="$1"
  "$python" -m auditwheel repair --wheel-dir "$dist" "$raw" >&2
  local repaired=("$dist"/*.whl)
  (( ${#repaired[@]} == 1 )) || fail "expected one repaired wheel, found ${#repaired[@]}"
  [[ "${repaired[0]}" == *-manylinux_* ]] || fail "the repaired wheel has no manylinux tag: ${repaired[0]}"
  local report; report="$("$python" -m auditwheel show "${repaired[0]}" 2>&1)"
  echo "$report" >&2
  # The report is wrapped into lines; the tag is the file name's last part.
  local tag; tag="$(basename "${repaired[0]}" .whl)"; tag="${tag##*-}"; tag="${tag%%.*}"
  [[ "$(tr -s ' \n' ' ' <<<"$report")" == *"is consistent with the following platform tag: \"$tag\""* ]] ||
    fail "auditwheel does not report the wheel consistent with its tag $tag"
}

rm -rf "$dist"
mkdir -p "$dist" "$work"
log "building the sdist"
build_sdist
log "building the wheel"
build_wheel "$work/wheel"
raw=("$work"/wheel/*.whl)
log "NEEDED before repair: $(needed_of_wheel "${raw[0]}")"
log "repairing the wheel"
repair_wheel "${raw[0]}"
shipped=("$dist"/*.whl)
log "NEEDED after repair: $(needed_of_wheel "${shipped[0]}")"
ls -l "$dist" >&2
