#!/usr/bin/env bash
# Installs everything quarn's build, tests, benchmarks and fuzzers need on a
# Debian 12 machine. Safe to run again: packages already present are left
# alone and nothing is downloaded twice.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi

PACKAGES=(cmake g++ make pkg-config git python3 zlib1g-dev
          libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
          clang-14 libclang-rt-14-dev valgrind time)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

apt_updated=0
apt_update_once() {
    if [ "$apt_updated" -eq 0 ]; then
        $SUDO apt-get update -qq
        apt_updated=1
    fi
}

if [ "${#missing[@]}" -gt 0 ]; then
    apt_update_once
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
    for p in "${missing[@]}"; do echo "setup: installed $p"; done
else
    echo "setup: build packages already installed"
fi

# yyjson 0.12 or later. Debian 12 has none; the unstable suite's two packages
# depend only on libc6, so they are fetched from the mirror the system already
# uses, through a throw-away apt configuration that leaves the system's own
# sources untouched.
if pkg-config --atleast-version=0.12 yyjson 2>/dev/null; then
    echo "setup: yyjson $(pkg-config --modversion yyjson) already installed"
    exit 0
fi

apt_update_once
candidate=$(apt-cache policy libyyjson-dev 2>/dev/null | awk '/Candidate:/ {print $2}')
if [ -n "$candidate" ] && [ "$candidate" != "(none)" ] &&
   dpkg --compare-versions "$candidate" ge 0.12; then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq libyyjson-dev >/dev/null
    echo "setup: installed libyyjson-dev $candidate from the distribution"
    exit 0
fi

mirror=""
for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    mirror=$(awk '/^URIs:/ {print $2; exit}' "$f")
    [ -n "$mirror" ] && break
done
if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
    mirror=$(awk '$1 == "deb" {for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) {print $i; exit}}' /etc/apt/sources.list)
fi
if [ -z "$mirror" ]; then
    echo "setup: no apt mirror configured; cannot fetch yyjson" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/sources" "$work/lists/partial" "$work/cache/archives/partial" "$work/debs"
echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror sid main" > "$work/sources/sid.list"
aptopts=(-o "Dir::Etc::sourcelist=/dev/null"
         -o "Dir::Etc::sourceparts=$work/sources"
         -o "Dir::State::lists=$work/lists"
         -o "Dir::Cache=$work/cache"
         -o "APT::Get::List-Cleanup=0"
         -o "APT::Sandbox::User=root")
apt-get "${aptopts[@]}" update -qq
(cd "$work/debs" && apt-get "${aptopts[@]}" download libyyjson0 libyyjson-dev >/dev/null 2>&1)
$SUDO dpkg -i "$work"/debs/*.deb >/dev/null
for deb in "$work"/debs/*.deb; do
    echo "setup: installed $(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Version) from the unstable suite"
done
