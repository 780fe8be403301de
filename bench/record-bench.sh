#!/usr/bin/env bash
# The module through its exported record in every mode and all three builds,
# side by side: out_sonavel.so natively (build/), the x86-64 DLL under wine64
# (build-win64/) and the shipped i686 DLL under Wine's 32-bit loader
# (build-win32/), each run by its own build of bench/record_bench.cpp on one
# core (taskset). Prints a Markdown table of realtime factors (audio seconds
# per process CPU second; higher is faster).
#   bench/record-bench.sh [SECONDS] [MODE...]
# Builds missing from the tree are left out. Wine prefixes: wineprefix-bench
# in each Windows build tree.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
shift || true
modes=("$@")
((${#modes[@]})) || modes=(bypass passive active active-movie headphones-stereo headphones headphones-x87 encoder)
pin=()
command -v taskset >/dev/null && pin=(taskset -c 0)

builds=() heads=()
[ -x build/bin/sonavel_record_bench ] && builds+=(linux) heads+=("Linux \`.so\`")
for b in win64 win32; do
  [ -f build-$b/bin/sonavel_record_bench.exe ] || continue
  builds+=("$b")
  [ $b = win64 ] && heads+=("x86-64 DLL (wine64)") || heads+=("i686 DLL (wine)")
done

factor() {  # build mode -> the realtime factor, digits only
  local out
  if [ "$1" = linux ]; then
    out=$("${pin[@]}" build/bin/sonavel_record_bench "$2" "$seconds")
  else
    local wine
    wine=$(sed -n 's/^SONAVEL_WINE:FILEPATH=//p' "build-$1/CMakeCache.txt")
    out=$("${pin[@]}" scripts/wine-run.sh "$wine" "build-$1/wineprefix-bench" \
          "build-$1/bin/sonavel_record_bench.exe" "$2" "$seconds")
  fi
  echo "$out" | awk '/x$/ { sub(/x$/, "", $NF); print $NF }'
}

line="| mode |"
rule="|---|"
for h in "${heads[@]}"; do line+=" $h |"; rule+="---:|"; done
echo "$line"
echo "$rule"
for m in "${modes[@]}"; do
  line="| $m |"
  for b in "${builds[@]}"; do line+=" $(factor "$b" "$m")x |"; done
  echo "$line"
done
