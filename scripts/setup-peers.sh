#!/usr/bin/env bash
# Provide the linters that the benchmark compares against, unpacked from
# Debian unstable into a private root under the cache directory, the same way
# scripts/setup-python.sh provides the interpreter. Prints the root's path:
#   <root>/usr/bin/ruff                          native, patched to the root's libc
#   <root>/usr/lib/python3/dist-packages         pylint and its dependencies,
#                                                 run by the private python3.14
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="${QV_CACHE:-$HOME/.cache/qv-linter}"
# ruff needs a newer libc than Debian 12's, so the root brings its own.
packages=(
  ruff libc6 libgcc-s1
  pylint python3-astroid python3-dill python3-isort python3-logilab-common
  python3-mccabe python3-mypy-extensions python3-platformdirs python3-tomlkit
  python3-typing-extensions
)

log() { echo "setup-peers: $*" >&2; }

root_link="$cache/peers/current"
if [[ -f "$root_link/.ready" ]]; then
  readlink -f "$root_link"
  exit 0
fi

command -v patchelf >/dev/null || { log "patchelf is needed (./dev setup installs it)"; exit 1; }
source "$repo/scripts/unstable-apt.sh"
apt_dir="$cache/peers/apt"
log "updating the package index of unstable"
unstable_apt_init "$apt_dir"

# The cache key: the exact files (names carry the versions) that apt resolves.
uris=$(apt-get "${apt_opts[@]}" download --print-uris "${packages[@]}")
key=$(echo "$uris" | awk '{print $2}' | sort | sha256sum | cut -c1-16)
root="$cache/peers/root-$key"

if [[ ! -f "$root/.ready" ]]; then
  rm -rf "$root"
  mkdir -p "$root"
  # apt checks every download against the signed index.
  (cd "$apt_dir/debs" && rm -f ./*.deb && apt-get "${apt_opts[@]}" download "${packages[@]}" >&2)
  for deb in "$apt_dir/debs"/*.deb; do dpkg -x "$deb" "$root"; done
  ls "$apt_dir/debs" > "$root/.versions"
  patchelf --set-interpreter "$root/usr/lib64/ld-linux-x86-64.so.2" \
    --force-rpath --set-rpath "$root/usr/lib/x86_64-linux-gnu" "$root/usr/bin/ruff"
  "$root/usr/bin/ruff" --version >&2
  touch "$root/.ready"
  log "peers ready: $root ($(wc -l < "$root/.versions") packages)"
fi

ln -sfn "$root" "$root_link"
readlink -f "$root_link"
