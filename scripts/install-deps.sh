#!/usr/bin/env bash
# Installs from Debian's archive whatever the build and the tests need and this machine lacks.
#
# Usage: scripts/install-deps.sh [run]
#   run   only what building and running clockdrift needs (scripts/run.sh)
set -euo pipefail

# Building clockdrift and playing through ALSA; alsa-utils' aplay asks whether a device answers,
# and a private PulseAudio null sink stands in where none does.
needed=(
  cmake g++ make libasound2-dev libasound2-plugins alsa-utils
  pulseaudio pulseaudio-utils
)
if [[ ${1:-} != run ]]; then
  needed+=(
    libgtest-dev libgmock-dev                           # native tests
    g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix     # the Windows build (-posix: GoogleTest)
    googletest                                          # its sources, for the contract tests' .exe
    wine wine64                                         # the Windows build, run under Wine
    faketime                                            # an audio server with a fast clock
  )
fi

missing=()
for p in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]} (run as root, or install them with apt-get)" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null
