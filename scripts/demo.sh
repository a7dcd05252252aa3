#!/bin/bash
# Builds tsly.exe and shows it under Wine: what the image carries (version
# resource, message table) as Windows itself reads it back.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build"
bash "$top/scripts/deps.sh"
cmake -S "$top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

prefix="$build/wineprefix"
trap '"$top/scripts/wine-prefix.sh" stop "$prefix"' EXIT
"$top/scripts/wine-prefix.sh" start "$prefix"
"$top/scripts/wine-run" "$prefix" "$build/tests/tools/tslyinfo.exe" "$(winepath -w "$build/tsly.exe" 2>/dev/null || echo "Z:$build/tsly.exe" | tr / '\\')"
