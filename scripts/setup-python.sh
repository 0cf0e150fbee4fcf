#!/usr/bin/env bash
# Provide a CPython 3.14 interpreter with headers, pytest, hypothesis,
# scikit-build-core, the language server's framework, pre-commit and
# auditwheel, unpacked from Debian unstable into a private root under
# the cache directory. The system's apt configuration is only read (for the
# mirror address), never changed. Prints the root's path on stdout.
#
#   scripts/setup-python.sh          release interpreter
#   scripts/setup-python.sh --debug  also the debug interpreter (python3.14d)
#
# The test suite of the standard library comes along as real code for the
# rules' corpus test and for the benchmark.
set -euo pipefail

cache="${QV_CACHE:-$HOME/.cache/qv-linter}"
want_debug=0
[[ "${1:-}" == "--debug" ]] && want_debug=1

packages=(
  python3.14 python3.14-minimal python3.14-dev python3.14-venv
  libpython3.14 libpython3.14-minimal libpython3.14-stdlib libpython3.14-dev
  libc6 libgcc-s1 libssl3t64 libexpat1 libffi8 zlib1g libbz2-1.0 liblzma5
  libzstd1 libsqlite3-0 libuuid1 libncursesw6 libtinfo6 libreadline8t64
  libmpdec4 media-types python3-pip-whl python3-setuptools-whl
  python3-pytest python3-pluggy python3-iniconfig python3-packaging
  python3-pygments python3-hypothesis python3-attr python3-sortedcontainers
  python3-scikit-build-core python3-pathspec
  libpython3.14-testsuite
  python3-pygls python3-lsprotocol python3-cattr python3-typing-extensions
  pre-commit python3-cfgv python3-identify nodeenv python3-virtualenv
  python3-discovery python3-distlib python3-filelock python3-platformdirs
  python3-yaml libyaml-0-2
  python3-auditwheel python3-pyelftools
)
debug_packages=(python3.14-dbg libpython3.14-dbg)

log() { echo "setup-python: $*" >&2; }

# Debian ships no byte code; without it every start of the interpreter
# compiles the modules it imports again (seconds for a command-line tool).
compile_byte_code() {
  local root="$1"
  [[ -f "$root/.compiled" ]] && return
  "$root/usr/bin/python3.14" -m compileall -q -j0 \
    "$root/usr/lib/python3.14" "$root/usr/lib/python3/dist-packages" >/dev/null 2>&1 || true
  touch "$root/.compiled"
}

# A root made from another list of packages is not the one wanted.
wanted_packages=$(printf '%s\n' "${packages[@]}" | sha256sum | cut -c1-16)

root_link="$cache/python/current"
if [[ -f "$root_link/.ready" ]] && [[ "$(cat "$root_link/.packages" 2>/dev/null)" == "$wanted_packages" ]] &&
   { (( !want_debug )) || [[ -f "$root_link/.debug-ready" ]]; }; then
  compile_byte_code "$(readlink -f "$root_link")"
  readlink -f "$root_link"
  exit 0
fi

as_root() { if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi; }
if ! command -v patchelf >/dev/null; then
  log "installing patchelf"
  as_root apt-get install -y -q patchelf >&2
fi

source "$(dirname "${BASH_SOURCE[0]}")/unstable-apt.sh"
apt_dir="$cache/python/apt"
log "updating the package index of unstable"
unstable_apt_init "$apt_dir"

key=$(unstable_key "${packages[@]}")
root="$cache/python/root-$key"

if [[ ! -f "$root/.ready" ]]; then
  rm -rf "$root"
  mkdir -p "$root"
  unstable_unpack "$apt_dir" "$root" "${packages[@]}"
  echo "$wanted_packages" > "$root/.packages"
  cp "$root/usr/bin/python3.14" "$root/usr/bin/python3.14.orig"
  touch "$root/.ready.pending"
fi

if [[ -f "$root/.ready.pending" ]]; then
  use_root_libraries "$root" "$root/usr/bin/python3.14"
  "$root/usr/bin/python3.14" -c "import ssl, sqlite3, ctypes, decimal, zlib, pytest, hypothesis" >&2
  rm "$root/.ready.pending"
  rm -f "$root/.compiled"
  touch "$root/.ready"
  log "python root ready: $root ($(wc -l < "$root/.versions") packages)"
fi

compile_byte_code "$root"

if (( want_debug )) && [[ ! -f "$root/.debug-ready" ]]; then
  unstable_unpack "$apt_dir" "$root" "${debug_packages[@]}"
  use_root_libraries "$root" "$root/usr/bin/python3.14d"
  "$root/usr/bin/python3.14d" -c "import sys; sys.gettotalrefcount()" >&2
  touch "$root/.debug-ready"
fi

ln -sfn "$root" "$root_link"
readlink -f "$root_link"
