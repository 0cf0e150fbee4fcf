#!/usr/bin/env bash
# Fetch the tools that only the tests use, pinned by version and hash, into
# the cache. Prints the path of the SARIF validator (run it as
# `Sarif.Multitool validate FILE` with DOTNET_SYSTEM_GLOBALIZATION_INVARIANT=1).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/npm-unpack.sh"

cache="${QV_CACHE:-$HOME/.cache/qv-linter}"

name="@microsoft/sarif-multitool-linux"
version="5.7.0"
sha="27d8e3e96dde578a23b7c45035b8d741fece5731e2700aa068015b8c44d1514e"

dest="$cache/tools/sarif-multitool-$version-${sha:0:16}"
tool="$dest/Sarif.Multitool"
if [[ ! -f "$dest/.ready" ]]; then
  rm -rf "$dest"
  unpack_pinned "$name" "$version" "$sha" "$dest"
  chmod u+x "$tool"
  touch "$dest/.ready"
fi
echo "$tool"
