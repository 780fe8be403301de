#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need: Qt 6
# Widgets and xcb for the settings window; Xvfb, trayer (a notification area)
# and ImageMagick for its tests and screenshots; the mingw-w64 cross compilers
# and Wine for the Windows builds and their tests (wine64 for the x86-64 build;
# wine32, from the i386 architecture that this script adds to dpkg, for the
# shipped 32-bit DLL); Debian's nsis (makensis) for its installer; dpkg-dev, with which
# scripts/debian-source.sh unpacks the Debian source packages that the Windows
# builds cross-compile (through an apt configuration of its own: the machine's
# package sources stay as they are).
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  libkissfft-dev libsndfile1-dev libmysofa-dev libsamplerate0-dev libasound2-dev
  googletest libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev
  qt6-base-dev qt6-qpa-plugins libxcb1-dev
  xvfb xauth trayer imagemagick fonts-dejavu-core
  # The Windows builds: mingw-w64 cross compilers, and Wine for the tests.
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  wine64 wine wine32:i386 nsis dpkg-dev
)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# wine32 is an i386 package: the architecture is added once (dpkg keeps it).
added_i386=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
  added_i386=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]} || added_i386)); then
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
