#!/usr/bin/env bash
# Makes a Windows Qt for the MinGW-w64 cross build from Debian's own qt6-base source, the version of the installed
# host tools (moc, rcc, uic run on this machine and must match the libraries), and prints its folder on the last
# line of standard output. Core, Gui, Widgets, Network (TLS through Schannel) and Test, shared, for
# x86_64-w64-mingw32 with the posix compilers. Only the setup program's build needs it; no user machine does.
#
# The result goes to a cache folder outside the source tree, named by the source version and a hash of the
# configure options and the compiler's version, and is reused when it is there:
#   ${KALVO_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kalvo}/qt-VERSION-HASH
# The source comes through apt with a private configuration (its own list of deb-src lines, its own lists and
# cache folders), so /etc/apt and the machine's package lists stay as they were. Every core builds.
# Needs dpkg-dev (apt-get source), cmake, ninja-build, g++-mingw-w64-x86-64-posix and qt6-base-dev-tools.
#
# Usage: scripts/windows-qt.sh [--print-prefix]   (--print-prefix: print the folder it would use and stop)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

cache="${KALVO_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kalvo}"
# Debian's archive the source comes from (KALVO_DEBIAN_MIRROR: a local mirror, say).
mirror="${KALVO_DEBIAN_MIRROR:-http://deb.debian.org}"
version="$(dpkg-query -W -f='${Version}' qt6-base-dev-tools 2>/dev/null)" || {
  echo "windows-qt: qt6-base-dev-tools is not installed (scripts/packages.txt)" >&2
  exit 1
}
cxx=x86_64-w64-mingw32-g++-posix
command -v "$cxx" >/dev/null || { echo "windows-qt: $cxx is missing (g++-mingw-w64-x86-64-posix)" >&2; exit 1; }

# The switches are the verified ones: without wintab.h in the dfsg source tablet events cannot build, and the
# Windows platform plugin does not compile with either GL switch on. Test is on from the start, since turning it
# on later rebuilds most of Qt. What the programs do not use stays off.
options=(
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=ON
  -DCMAKE_SYSTEM_NAME=Windows
  -DCMAKE_SYSTEM_PROCESSOR=x86_64
  -DCMAKE_C_COMPILER=x86_64-w64-mingw32-gcc-posix
  -DCMAKE_CXX_COMPILER="$cxx"
  -DCMAKE_RC_COMPILER=x86_64-w64-mingw32-windres
  -DCMAKE_FIND_ROOT_PATH=/usr/x86_64-w64-mingw32
  -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER
  -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY
  -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY
  -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY
  -DQT_HOST_PATH=/usr
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DQT_QMAKE_TARGET_MKSPEC=win32-g++
  -DQT_BUILD_EXAMPLES=OFF
  -DQT_BUILD_TESTS=OFF
  -DFEATURE_openssl=OFF
  -DFEATURE_schannel=ON
  -DFEATURE_tabletevent=OFF
  -DFEATURE_opengl=OFF
  -DFEATURE_dynamicgl=OFF
  -DFEATURE_testlib=ON
  -DFEATURE_sql=OFF
  -DFEATURE_printsupport=OFF
  -DFEATURE_concurrent=OFF
  -DFEATURE_xml=OFF
  -DFEATURE_dbus=OFF
  -DFEATURE_jpeg=OFF
)
key="$(printf '%s\n' "$version" "$("$cxx" -dumpfullversion)" "${options[@]}" | sha256sum | cut -c1-12)"
prefix="$cache/qt-${version//[^A-Za-z0-9.+-]/_}-$key"

if [[ "${1:-}" == --print-prefix ]]; then
  echo "$prefix"
  exit 0
fi

now() { date +%s; }
step_start=0
step() { step_start="$(now)"; echo "windows-qt: $*" >&2; }
step_done() { echo "windows-qt:   done in $(($(now) - step_start)) s" >&2; }

mkdir -p "$cache"
# Two runs at once (a developer's and the test command's) build it once: the second waits, then reuses.
exec 9>"$prefix.lock"
if ! flock -n 9; then
  echo "windows-qt: another run is building $prefix; waiting for it" >&2
  flock 9
fi

if [[ -f "$prefix/.complete" ]]; then
  echo "windows-qt: reusing Qt $version for Windows in $prefix" >&2
  echo "$prefix"
  exit 0
fi

total_start="$(now)"
echo "windows-qt: building Qt $version for Windows (x86_64-w64-mingw32) into $prefix with $(nproc) jobs" >&2
rm -rf "$prefix"
work="$cache/qt-work-$key"
rm -rf "$work"
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/src"

step "fetching Debian's qt6-base $version source through a private apt configuration"
{
  echo "deb-src $mirror/debian bookworm main"
  echo "deb-src $mirror/debian bookworm-updates main"
  echo "deb-src $mirror/debian-security bookworm-security main"
} >"$work/apt/sources.list"
apt_private=(
  -o Dir::Etc::SourceList="$work/apt/sources.list"
  -o Dir::Etc::SourceParts=/nonexistent
  -o Dir::State::Lists="$work/apt/lists"
  -o Dir::Cache="$work/apt/cache"
  -q
)
apt-get "${apt_private[@]}" update >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; exit 1; }
(cd "$work/src" && apt-get "${apt_private[@]}" source "qt6-base=$version") >>"$work/apt.log" 2>&1 || {
  cat "$work/apt.log" >&2
  echo "windows-qt: the source of qt6-base $version (the installed host tools' version) could not be fetched" >&2
  exit 1
}
src="$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -1)"
[[ -n "$src" && -f "$src/CMakeLists.txt" ]] || { echo "windows-qt: no unpacked source in $work/src" >&2; exit 1; }
step_done

step "configuring"
cmake -S "$src" -B "$work/build" -G Ninja "${options[@]}" -DCMAKE_INSTALL_PREFIX="$prefix" \
  >"$work/configure.log" 2>&1 || { tail -40 "$work/configure.log" >&2; exit 1; }
step_done

step "building with $(nproc) jobs (log: $work/build.log)"
nice cmake --build "$work/build" -j "$(nproc)" >"$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; exit 1; }
step_done

step "installing"
cmake --install "$work/build" >"$work/install.log" 2>&1 || { tail -40 "$work/install.log" >&2; exit 1; }
printf '%s\n' "qt6-base $version" "$("$cxx" -dumpfullversion)" "${options[@]}" >"$prefix/.complete"
rm -rf "$work"
step_done

echo "windows-qt: Qt for Windows ready in $(($(now) - total_start)) s: $prefix ($(du -sh "$prefix" | cut -f1))" >&2
echo "$prefix"
