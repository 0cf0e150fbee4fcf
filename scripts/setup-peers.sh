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

key=$(unstable_key "${packages[@]}")
root="$cache/peers/root-$key"

if [[ ! -f "$root/.ready" ]]; then
  rm -rf "$root"
  mkdir -p "$root"
  unstable_unpack "$apt_dir" "$root" "${packages[@]}"
  use_root_libraries "$root" "$root/usr/bin/ruff"
  "$root/usr/bin/ruff" --version >&2
  touch "$root/.ready"
  log "peers ready: $root ($(wc -l < "$root/.versions") packages)"
fi

ln -sfn "$root" "$root_link"
readlink -f "$root_link"
