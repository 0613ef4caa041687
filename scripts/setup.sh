#!/usr/bin/env bash
# Installs what building and testing need on a fresh machine: the Debian packages of the native
# build (with ccache, clang for the sanitizer build, and debootstrap for the CPython 3.14 chroot),
# the machine-wide compiler cache folder, and a virtual environment in .venv with the Python
# packages. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

debian_packages=(g++ cmake ninja-build libfmt-dev libtbb-dev libgtest-dev python3-venv python3-dev ccache clang-19 libclang-rt-19-dev debootstrap)
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
missing=()
for package in "${debian_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# One compiler cache for every build of every clone on this machine (see the Makefile); open to
# every user, as the cache keeps its files group- and world-writable.
cache_dir=${VELQUARION_CCACHE_DIR:-/var/cache/velquarion/ccache}
if [ ! -w "$cache_dir" ]; then
  "${sudo_cmd[@]}" mkdir -p "$cache_dir" && "${sudo_cmd[@]}" chmod 1777 "$cache_dir" ||
    echo "setup: cannot make $cache_dir; builds run without the shared compiler cache" >&2
fi
[ -f "$cache_dir/ccache.conf" ] || [ ! -w "$cache_dir" ] ||
  printf 'max_size = 20G\numask = 000\n' >"$cache_dir/ccache.conf"

python=${PYTHON:-python3}
if [ ! -x .venv/bin/python ]; then
  "$python" -m venv .venv
fi
stamp=.venv/.requirements-installed
if [ ! -f "$stamp" ] || ! cmp -s requirements-dev.txt "$stamp"; then
  .venv/bin/python -m pip install -q --upgrade pip
  .venv/bin/python -m pip install -q -r requirements-dev.txt
  cp requirements-dev.txt "$stamp"
fi
