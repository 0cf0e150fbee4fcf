#!/usr/bin/env bash
# Fetch the tools that only the tests use, check them against the pinned
# hashes below and unpack them into the cache. Prints the path of the SARIF
# validator (run it as `Sarif.Multitool validate FILE` with
# DOTNET_SYSTEM_GLOBALIZATION_INVARIANT=1).
set -euo pipefail

cache="${QV_CACHE:-$HOME/.cache/qv-linter}"

name="@microsoft/sarif-multitool-linux"
version="5.7.0"
sha="27d8e3e96dde578a23b7c45035b8d741fece5731e2700aa068015b8c44d1514e"

dest="$cache/tools/sarif-multitool-$version-${sha:0:16}"
tool="$dest/Sarif.Multitool"
if [[ -f "$dest/.ready" ]]; then
  echo "$tool"
  exit 0
fi

command -v npm >/dev/null || { echo "fetch-tools: npm is needed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$dest"
mkdir -p "$dest"
# npm pack only downloads; it runs no install scripts.
tarball=$(cd "$work" && npm pack --silent "$name@$version" | tail -n1)
echo "$sha  $work/$tarball" | sha256sum --check --quiet \
  || { echo "fetch-tools: hash mismatch for $name@$version" >&2; exit 1; }
tar -xzf "$work/$tarball" -C "$dest" --strip-components=1
chmod u+x "$tool"
touch "$dest/.ready"
echo "$tool"
