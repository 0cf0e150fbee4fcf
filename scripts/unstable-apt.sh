# Sourced by scripts that unpack packages of Debian unstable into private
# roots. Uses a private apt configuration under the given directory and only
# reads the machine's apt sources (for the mirror address).
#
#   source scripts/unstable-apt.sh
#   unstable_apt_init DIR      # sets the array apt_opts, updates the index
#   apt-get "${apt_opts[@]}" download PACKAGE ...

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
  [[ -n "$uri" ]] || { echo "no Debian mirror found in the apt sources" >&2; return 1; }
  echo "$uri"
}

unstable_apt_init() {
  local dir="$1" uri
  uri="$(mirror_uri)" || return 1
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial" "$dir/debs"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri sid main" \
    > "$dir/sources.list"
  apt_opts=(
    -o "Dir::Etc::sourcelist=$dir/sources.list" -o "Dir::Etc::sourceparts=-"
    -o "Dir::State::Lists=$dir/lists" -o "Dir::Cache=$dir/cache"
    -o "APT::Sandbox::User=root" -q
  )
  apt-get "${apt_opts[@]}" update >&2
}

# The cache key of a set of packages: a digest of the exact files (their
# names carry the versions) that apt resolves them to today.
unstable_key() {
  apt-get "${apt_opts[@]}" download --print-uris "$@" | awk '{print $2}' | sort | sha256sum | cut -c1-16
}

# Downloads the packages into DIR/debs (apt checks each against the signed
# index), unpacks them into ROOT and appends their file names to
# ROOT/.versions.
unstable_unpack() {
  local dir="$1" root="$2"
  shift 2
  (cd "$dir/debs" && rm -f ./*.deb && apt-get "${apt_opts[@]}" download "$@" >&2)
  for deb in "$dir/debs"/*.deb; do dpkg -x "$deb" "$root"; done
  ls "$dir/debs" >> "$root/.versions"
}

# Makes a program of ROOT load ROOT's own libc and libraries instead of the
# machine's.
use_root_libraries() {
  local root="$1" program="$2"
  patchelf --set-interpreter "$root/usr/lib64/ld-linux-x86-64.so.2" \
    --force-rpath --set-rpath "$root/usr/lib/x86_64-linux-gnu" "$program"
}
