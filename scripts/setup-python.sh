#!/usr/bin/env bash
# Provide a CPython 3.14 interpreter with headers, pytest, hypothesis and
# scikit-build-core, unpacked from Debian unstable into a private root under
# the cache directory. The system's apt configuration is only read (for the
# mirror address), never changed. Prints the root's path on stdout.
#
#   scripts/setup-python.sh          release interpreter
#   scripts/setup-python.sh --debug  also the debug interpreter (python3.14d)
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

root_link="$cache/python/current"
if [[ -f "$root_link/.ready" ]] && { (( !want_debug )) || [[ -f "$root_link/.debug-ready" ]]; }; then
  compile_byte_code "$(readlink -f "$root_link")"
  readlink -f "$root_link"
  exit 0
fi

as_root() { if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi; }
if ! command -v patchelf >/dev/null; then
  log "installing patchelf"
  as_root apt-get install -y -q patchelf >&2
fi

# The first Debian mirror that the machine's own apt sources name.
mirror_uri() {
  local uri=""
  if compgen -G "/etc/apt/sources.list.d/*.sources" >/dev/null; then
    uri=$(awk '/^URIs:/ {print $2}' /etc/apt/sources.list.d/*.sources \
          | grep -v -e security -e '^$' | head -n1 || true)
  fi
  if [[ -z "$uri" && -f /etc/apt/sources.list ]]; then
    uri=$(awk '$1 == "deb" && $0 !~ /security/ {for (i = 2; i <= NF; i++) if ($i ~ /:\/\//) {print $i; exit}}' \
          /etc/apt/sources.list)
  fi
  [[ -n "$uri" ]] || { log "no Debian mirror found in the apt sources"; exit 1; }
  echo "$uri"
}

apt_dir="$cache/python/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/debs"
echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $(mirror_uri) sid main" \
  > "$apt_dir/sources.list"
apt_opts=(
  -o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o "Dir::Etc::sourceparts=-"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o "APT::Sandbox::User=root" -q
)

log "updating the package index of unstable"
apt-get "${apt_opts[@]}" update >&2

wanted=("${packages[@]}")
(( want_debug )) && wanted+=("${debug_packages[@]}")

# The cache key: the exact files (names carry the versions) that apt resolves.
uris=$(apt-get "${apt_opts[@]}" download --print-uris "${packages[@]}")
key=$(echo "$uris" | awk '{print $2}' | sort | sha256sum | cut -c1-16)
root="$cache/python/root-$key"

if [[ ! -f "$root/.ready" ]]; then
  rm -rf "$root"
  mkdir -p "$root"
  (cd "$apt_dir/debs" && rm -f ./*.deb && apt-get "${apt_opts[@]}" download "${packages[@]}" >&2)
  for deb in "$apt_dir/debs"/*.deb; do dpkg -x "$deb" "$root"; done
  ls "$apt_dir/debs" > "$root/.versions"
  cp "$root/usr/bin/python3.14" "$root/usr/bin/python3.14.orig"
  touch "$root/.ready.pending"
fi

patch_interpreter() {
  local exe="$1"
  patchelf --set-interpreter "$root/usr/lib64/ld-linux-x86-64.so.2" \
    --force-rpath --set-rpath "$root/usr/lib/x86_64-linux-gnu" "$exe"
}

if [[ -f "$root/.ready.pending" ]]; then
  patch_interpreter "$root/usr/bin/python3.14"
  "$root/usr/bin/python3.14" -c "import ssl, sqlite3, ctypes, decimal, zlib, pytest, hypothesis" >&2
  rm "$root/.ready.pending"
  rm -f "$root/.compiled"
  touch "$root/.ready"
  log "python root ready: $root ($(wc -l < "$root/.versions") packages)"
fi

compile_byte_code "$root"

if (( want_debug )) && [[ ! -f "$root/.debug-ready" ]]; then
  (cd "$apt_dir/debs" && rm -f ./*.deb && apt-get "${apt_opts[@]}" download "${debug_packages[@]}" >&2)
  for deb in "$apt_dir/debs"/*.deb; do dpkg -x "$deb" "$root"; done
  ls "$apt_dir/debs" >> "$root/.versions"
  patch_interpreter "$root/usr/bin/python3.14d"
  "$root/usr/bin/python3.14d" -c "import sys; sys.gettotalrefcount()" >&2
  touch "$root/.debug-ready"
fi

ln -sfn "$root" "$root_link"
readlink -f "$root_link"
