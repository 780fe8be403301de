#!/usr/bin/env bash
# Sets up, builds and runs every test: the default build, then the test suite
# under AddressSanitizer with UndefinedBehaviorSanitizer, then the threaded
# tests under ThreadSanitizer; then the Windows builds: win32 (the shipped
# out_sonavel.dll, checked, packed into its zip and its installer) and win64,
# whose tests run under Wine (32-bit and 64-bit); and last the fuzz targets
# for a bounded time. GPU tests say so when they are skipped, and so do the
# Wine tests if Wine cannot start at all (on CI, CI=true, that fails the run).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
for preset in default asan tsan; do
  echo "== $preset =="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
  ctest --preset "$preset" -j"$jobs"
done

# The Windows builds: win32 (the shipped out_sonavel.dll, run under Wine's
# 32-bit loader) and win64 (wine64), each with the same tests in Wine prefixes
# of its own build tree. Without a Wine that starts, their Wine tests are
# skipped with a banner; on CI (CI=true) that fails the run.
wine_prefixes=()
stop_wine() {
  local p
  for p in "${wine_prefixes[@]}"; do WINEPREFIX=${p#*:} "${p%%:*}" -k >/dev/null 2>&1 || true; done
}
trap stop_wine EXIT
windows() {
  local preset=$1 dir=$2
  echo "== $preset =="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
  local wine prefix p
  wine=$(sed -n 's/^SONAVEL_WINE:FILEPATH=//p' "$dir/CMakeCache.txt")
  prefix=$PWD/$dir/wineprefix
  # Fresh Wine prefixes for every run (the headless one, the settings window
  # tests' one and the installer's), each made by the first program that runs in it.
  for p in "$prefix" "$prefix-ui" "$prefix-installer"; do
    rm -rf "$p" "$p.lock" "$p.log"
    wine_prefixes+=("$(dirname "${wine:-/}")/wineserver:$p")
  done
  if [ -n "$wine" ] && [ -x "$wine" ] && scripts/wine-run.sh "$wine" "$prefix" cmd /c exit 0; then
    ctest --preset "$preset" -j"$jobs"
  else
    echo "******************************************************************"
    echo "*** SKIPPED: the $preset tests under Wine, because Wine cannot start ***"
    echo "*** (${wine:-Wine not found}; see $prefix.log; scripts/install-deps.sh"
    echo "*** installs wine64 and wine32:i386)"
    echo "******************************************************************"
    if [ "${CI:-}" = true ]; then
      echo "CI: a Wine that cannot start fails the run" >&2
      exit 1
    fi
    # What needs no Wine: the DLL's machine, export and imports, and the x87 check.
    ctest --preset "$preset" -R '^out_sonavel_'
  fi
}
windows win32 build-win32
cmake --build --preset win32 --target release-zip release-installer
windows win64 build-win64

echo "== fuzz =="
scripts/fuzz.sh "${SONAVEL_FUZZ_SECONDS:-60}"
