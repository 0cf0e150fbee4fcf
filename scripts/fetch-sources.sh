#!/usr/bin/env bash
# Fetch the C sources of the parsing runtime and of the Python grammar from
# the npm registry that the machine's npm is configured for, check them
# against the pinned hashes below and unpack them into the cache. Prints the
# directory that holds them:
#   <dir>/tree-sitter/lib/{include,src}      the C runtime
#   <dir>/tree-sitter-python/src             parser.c, scanner.c
#   <dir>/pins                               the pins they were checked against
#
# Our own changes to them live in patches/<package>/*.patch (paths relative
# to the package's directory above), applied in name order; each patch's
# hash is pinned beside the packages, so a changed patch makes a new cache.
#
#   scripts/fetch-sources.sh --pins          only print the pins, one a line
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/npm-unpack.sh"

cache="${QV_CACHE:-$HOME/.cache/qv-linter}"

# name  version  sha256 of the package tarball
pins=(
  "tree-sitter 0.22.4 50f91e305aeb80284ffdcc383ab68cebbcf4d87d02ebceafe5b21a058fb93f18"
  "tree-sitter-python 0.23.6 aab5b860d93dbf84b37fed532f7dacc0468ede5387d0c74911d68f964287662a"
)

patches_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/patches"
shopt -s nullglob
patches=("$patches_dir"/*/*.patch)
shopt -u nullglob
for patch in "${patches[@]}"; do
  pins+=("patch ${patch#"$patches_dir"/} $(sha256sum <"$patch" | cut -d' ' -f1)")
done

if [[ "${1:-}" == "--pins" ]]; then
  printf '%s\n' "${pins[@]}"
  exit 0
fi

# The layout's version is part of the key: a cache made by an older version
# of this script lacks what a newer one adds.
layout=2
key=$(printf '%s\n' "layout $layout" "${pins[@]}" | sha256sum | cut -c1-16)
dest="$cache/sources/$key"
if [[ -f "$dest/.ready" ]]; then
  echo "$dest"
  exit 0
fi

rm -rf "$dest"
mkdir -p "$dest"
for pin in "${pins[@]}"; do
  read -r name version sha <<<"$pin"
  [[ "$name" == patch ]] && continue
  unpack_pinned "$name" "$version" "$sha" "$dest/$name"
done
# The runtime's sources live inside the binding package; only they and the
# licences are kept (the packages also hold prebuilt binaries).
mv "$dest/tree-sitter/vendor/tree-sitter/lib" "$dest/tree-sitter.lib"
mv "$dest/tree-sitter/LICENSE" "$dest/tree-sitter.LICENSE"
rm -rf "$dest/tree-sitter"
mkdir -p "$dest/tree-sitter" && mv "$dest/tree-sitter.lib" "$dest/tree-sitter/lib"
mv "$dest/tree-sitter.LICENSE" "$dest/tree-sitter/LICENSE"
find "$dest/tree-sitter-python" -mindepth 1 -maxdepth 1 ! -name src ! -name LICENSE -exec rm -rf {} +
for patch in "${patches[@]}"; do
  package="$(basename "$(dirname "$patch")")"
  patch --quiet --forward -p1 -d "$dest/$package" -i "$patch"
done
printf '%s\n' "${pins[@]}" > "$dest/pins"
touch "$dest/.ready"
echo "$dest"
