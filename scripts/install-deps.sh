#!/usr/bin/env bash
# Installs the build, test and benchmark dependencies with apt; quick and quiet when all is present.
set -euo pipefail

packages=(build-essential cmake libfmt-dev nlohmann-json3-dev libgtest-dev libgmock-dev
          libbenchmark-dev clang libclang-rt-dev strace valgrind xxd libvalijson-dev libcli11-dev
          gstreamer1.0-tools pkgconf time libpcap0.8-dev tcpdump tshark
          libnats-dev nats-server scdoc man-db lintian bash-completion)
magic_enum_package=libmagicenum-dev
magic_enum_suite=trixie

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

missing_packages() {
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q '^install ok installed$' || echo "$pkg"
  done
}

# The Debian archive URI this machine already uses, from either sources format.
debian_archive_uri() {
  local files=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources)
  local uri
  uri=$(cat "${files[@]}" 2>/dev/null |
    awk '/^[[:space:]]*#/ {next}
         /^deb[[:space:]]/ { for (i = 2; i <= NF; i++) if ($i ~ /^(https?|file):/) { print $i; break } }
         /^URIs:/ { for (i = 2; i <= NF; i++) print $i }' |
    grep -v -- '-security' | grep -E '/debian/?$' | head -n 1)
  echo "${uri:-http://deb.debian.org/debian}"
}

# magic_enum is header-only and packaged only from trixie on: fetch that one .deb with a private
# apt configuration (the machine's own sources and lists stay untouched) and install the file.
install_magic_enum() {
  local tmp uri
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' RETURN
  uri=$(debian_archive_uri)
  mkdir -p "$tmp/lists/partial" "$tmp/cache/archives/partial" "$tmp/parts" "$tmp/deb"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri $magic_enum_suite main" \
    > "$tmp/sources.list"
  local apt_opts=(-o "Dir::Etc::SourceList=$tmp/sources.list" -o "Dir::Etc::SourceParts=$tmp/parts"
                  -o "Dir::State::Lists=$tmp/lists" -o "Dir::Cache=$tmp/cache"
                  -o "APT::Architecture=amd64" -qq)
  [ "$(id -u)" -eq 0 ] && apt_opts+=(-o "APT::Sandbox::User=root")
  apt-get "${apt_opts[@]}" update >/dev/null
  (cd "$tmp/deb" && apt-get "${apt_opts[@]}" download "$magic_enum_package" >/dev/null)
  chmod -R a+rX "$tmp"
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$tmp"/deb/*.deb >/dev/null
}

mapfile -t missing < <(missing_packages "${packages[@]}")
if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi
if [ -n "$(missing_packages "$magic_enum_package")" ]; then
  echo "installing: $magic_enum_package ($magic_enum_suite)"
  install_magic_enum
fi
