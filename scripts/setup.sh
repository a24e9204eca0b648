#!/usr/bin/env bash
# Installs everything quarn's build, tests, benchmarks and fuzzers need on a
# Debian 12 machine. Safe to run again: packages already present are left
# alone and nothing is downloaded twice.
#   setup.sh                  the packages of the native build and its tests
#   setup.sh --cross aarch64  also the aarch64 cross compiler, qemu-user and
#                             arm64 builds of the library's dependencies
set -euo pipefail

cross=""
while [ $# -gt 0 ]; do
    case "$1" in
    --cross)
        cross=${2:-}
        [ $# -ge 2 ] && shift
        ;;
    *)
        echo "usage: setup.sh [--cross aarch64]" >&2
        exit 2
        ;;
    esac
    shift
done
case "$cross" in
"" | aarch64) ;;
*)
    echo "setup: no cross build for '$cross' (known: aarch64)" >&2
    exit 2
    ;;
esac

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi

# The decompressors are not linked: tests make fixtures with them and the
# benchmarks time the library against them.
PACKAGES=(cmake g++ make pkg-config git python3
          zlib1g-dev libarchive-dev libexpat1-dev libssl-dev libdeflate-dev
          libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
          clang-14 libclang-rt-14-dev clang-format-14 valgrind time
          pigz lbzip2 xz-utils zstd bzip2 p7zip-full)
CROSS_PACKAGES_aarch64=(g++-aarch64-linux-gnu qemu-user
                        zlib1g-dev:arm64 libarchive-dev:arm64 libexpat1-dev:arm64 libssl-dev:arm64
                        libdeflate-dev:arm64
                        libgtest-dev:arm64 libgmock-dev:arm64)

apt_updated=0
apt_update_once() {
    if [ "$apt_updated" -eq 0 ]; then
        $SUDO apt-get update -qq
        apt_updated=1
    fi
}

is_installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# install_missing WHAT PACKAGE...: installs those of the packages not yet
# installed; WHAT names the group in the message when none is missing.
install_missing() {
    local what=$1
    shift
    local missing=()
    for p in "$@"; do
        is_installed "$p" || missing+=("$p")
    done
    if [ "${#missing[@]}" -eq 0 ]; then
        echo "setup: $what packages already installed"
        return
    fi
    apt_update_once
    DEBIAN_FRONTEND=noninteractive DEBCONF_NOWARNINGS=yes $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
    for p in "${missing[@]}"; do echo "setup: installed $p"; done
}

# yyjson 0.12 or later. Debian 12 has none; the unstable suite's two packages
# depend only on libc6, so they are fetched from the mirror the system already
# uses, through a throw-away apt configuration that leaves the system's own
# sources untouched. install_yyjson ARCH installs them for ARCH (amd64,
# arm64, ...); a foreign architecture gets the native one's version, since
# dpkg installs two architectures of a library side by side only at one
# version.
install_yyjson() {
    local arch=$1 native want="" suffix=""
    native=$(dpkg --print-architecture)
    if [ "$arch" != "$native" ]; then
        suffix=":$arch"
        want=$(dpkg-query -W -f='${Version}' "libyyjson-dev:$native" 2>/dev/null || true)
    fi
    apt_update_once
    local candidate
    candidate=$(apt-cache policy "libyyjson-dev$suffix" 2>/dev/null | awk '/Candidate:/ {print $2}')
    if [ -n "$candidate" ] && [ "$candidate" != "(none)" ] &&
        dpkg --compare-versions "$candidate" ge 0.12 &&
        { [ -z "$want" ] || [ "$candidate" = "$want" ]; }; then
        DEBIAN_FRONTEND=noninteractive DEBCONF_NOWARNINGS=yes $SUDO apt-get install -y -qq "libyyjson-dev$suffix" >/dev/null
        echo "setup: installed libyyjson-dev$suffix $candidate from the distribution"
        return
    fi

    local mirror=""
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

    local work
    work=$(mktemp -d)
    mkdir -p "$work/sources" "$work/lists/partial" "$work/cache/archives/partial" "$work/debs"
    echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg arch=$arch] $mirror sid main" \
        >"$work/sources/sid.list"
    local aptopts=(-o "Dir::Etc::sourcelist=/dev/null"
                   -o "Dir::Etc::sourceparts=$work/sources"
                   -o "Dir::State::lists=$work/lists"
                   -o "Dir::Cache=$work/cache"
                   -o "APT::Get::List-Cleanup=0"
                   -o "APT::Sandbox::User=root")
    apt-get "${aptopts[@]}" update -qq
    local pins=("libyyjson0$suffix" "libyyjson-dev$suffix")
    if [ -n "$want" ]; then
        pins=("libyyjson0$suffix=$want" "libyyjson-dev$suffix=$want")
    fi
    if ! (cd "$work/debs" && apt-get "${aptopts[@]}" download "${pins[@]}" >/dev/null 2>&1); then
        echo "setup: cannot fetch ${pins[*]} from the unstable suite" >&2
        rm -rf "$work"
        exit 1
    fi
    $SUDO dpkg -i "$work"/debs/*.deb >/dev/null
    for deb in "$work"/debs/*.deb; do
        echo "setup: installed $(dpkg-deb -f "$deb" Package)$suffix $(dpkg-deb -f "$deb" Version) from the unstable suite"
    done
    rm -rf "$work"
}

install_missing "build" "${PACKAGES[@]}"
if pkg-config --atleast-version=0.12 yyjson 2>/dev/null; then
    echo "setup: yyjson $(pkg-config --modversion yyjson) already installed"
else
    install_yyjson "$(dpkg --print-architecture)"
fi

if [ "$cross" = aarch64 ]; then
    if ! dpkg --print-foreign-architectures | grep -qx arm64; then
        $SUDO dpkg --add-architecture arm64
        apt_updated=0
        echo "setup: added the arm64 architecture to dpkg"
    fi
    install_missing "aarch64 cross" "${CROSS_PACKAGES_aarch64[@]}"
    arm_yyjson=$(dpkg-query -W -f='${Status} ${Version}' libyyjson-dev:arm64 2>/dev/null || true)
    if [[ "$arm_yyjson" == "install ok installed "* ]] &&
        dpkg --compare-versions "${arm_yyjson##* }" ge 0.12; then
        echo "setup: yyjson ${arm_yyjson##* } for arm64 already installed"
    else
        install_yyjson arm64
    fi
fi
