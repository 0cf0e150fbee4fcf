#!/usr/bin/env bash
# Provide ast-grep, the tree-sitter based peer for declarative rules, from its
# prebuilt npm package, checked against the pinned hash. Prints the binary's
# path. It is only measured, never used by qv-linter.
set -euo pipefail

cache="${QV_CACHE:-$HOME/.cache/qv-linter}"
name="@ast-grep/cli-linux-x64-gnu"
version="0.51.1"
sha="617128eff67d49d709ded54d9c089371d882ce11628c6d79c00add00aa38cb3c"

dest="$cache/peers/ast-grep-$version"
if [[ -x "$dest/ast-grep" ]]; then
  echo "$dest/ast-grep"
  exit 0
fi
command -v npm >/dev/null || { echo "setup-ast-grep: npm is needed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# npm pack only downloads; it runs no install scripts.
tarball=$(cd "$work" && npm pack --silent "$name@$version" | tail -n1)
echo "$sha  $work/$tarball" | sha256sum --check --quiet \
  || { echo "setup-ast-grep: hash mismatch for $name@$version" >&2; exit 1; }
mkdir -p "$work/unpacked"
tar -xzf "$work/$tarball" -C "$work/unpacked" --strip-components=1
rm -rf "$dest"
mkdir -p "$dest"
cp "$work/unpacked/ast-grep" "$dest/ast-grep"
echo "$dest/ast-grep"
