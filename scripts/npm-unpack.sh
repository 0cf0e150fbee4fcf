# Sourced by the fetch scripts. unpack_pinned NAME VERSION SHA256 DIR fetches
# the npm package NAME@VERSION from the registry that the machine's npm is
# configured for, checks the tarball's hash and unpacks its contents into DIR.
unpack_pinned() {
  local name="$1" version="$2" sha="$3" dir="$4" work tarball
  command -v npm >/dev/null || { echo "$0: npm is needed" >&2; return 1; }
  work=$(mktemp -d)
  # npm pack only downloads; it runs no install scripts.
  if ! tarball=$(cd "$work" && npm pack --silent "$name@$version" | tail -n1) \
      || ! echo "$sha  $work/$tarball" | sha256sum --check --quiet; then
    echo "$0: cannot fetch $name@$version with the pinned hash" >&2
    rm -rf "$work"
    return 1
  fi
  mkdir -p "$dir"
  tar -xzf "$work/$tarball" -C "$dir" --strip-components=1
  rm -rf "$work"
}
