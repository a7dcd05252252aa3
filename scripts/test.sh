#!/bin/bash
# Installs what is missing, builds everything and runs the whole test suite
# under Wine. Usage: scripts/test.sh [BUILD_DIR]   (default: build)
set -euo pipefail

# Root is needed: packages are installed and test servers listen on port 25
# of loopback addresses. A user with sudo is asked once.
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "test: run as root: test servers listen on port 25" >&2; exit 1; }
    exec sudo bash "$0" "$@"
fi

top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build}")
jobs=$(nproc)

bash "$top/scripts/deps.sh" postfix
cmake -S "$top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$build" -j "$jobs"

prefix="$build/wineprefix"
. "$top/scripts/xvfb.sh"
xvfb_pid=
trap 'xvfb_end "$prefix"' EXIT

# A display of our own for the tests that open windows.
if xvfb_start 91 150 1024x768x24; then
    echo "$xvfb_display" > "$prefix.display"
fi

# A prefix left running by hand may lack this display: start it afresh.
"$top/scripts/wine-prefix.sh" stop "$prefix"
"$top/scripts/wine-prefix.sh" start "$prefix"
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 600
