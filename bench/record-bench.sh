#!/usr/bin/env bash
# The module through its exported record in every mode and all three builds,
# side by side: out_sonavel.so natively (build/), the x86-64 DLL under wine64
# (build-win64/) and the shipped i686 DLL under Wine's 32-bit loader
# (build-win32/), each run by its own build of bench/record_bench.cpp on one
# core (taskset), best of SONAVEL_BENCH_RUNS runs (default 3: the machine's
# other tenants only ever slow a run down). Prints a Markdown table of
# realtime factors (audio seconds per process CPU second; higher is faster).
#   bench/record-bench.sh [SECONDS] [MODE...]
# Builds missing from the tree are left out. Wine prefixes: wineprefix-bench
# in each Windows build tree. Other trees (an older build, say):
# SONAVEL_BENCH_LINUX, SONAVEL_BENCH_WIN64, SONAVEL_BENCH_WIN32.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
shift || true
modes=("$@")
((${#modes[@]})) || modes=(bypass passive active active-movie headphones-stereo headphones headphones-x87 encoder)
pin=()
command -v taskset >/dev/null && pin=(taskset -c 0)

declare -A tree=([linux]=${SONAVEL_BENCH_LINUX:-build} [win64]=${SONAVEL_BENCH_WIN64:-build-win64}
                 [win32]=${SONAVEL_BENCH_WIN32:-build-win32})
declare -A loader=([win64]=wine64 [win32]=wine)
builds=() heads=()
[ -x "${tree[linux]}/bin/sonavel_record_bench" ] && builds+=(linux) heads+=("Linux \`.so\`")
for b in win64 win32; do
  [ -f "${tree[$b]}/bin/sonavel_record_bench.exe" ] || continue
  builds+=("$b")
  [ $b = win64 ] && heads+=("x86-64 DLL (wine64)") || heads+=("i686 DLL (wine)")
done

runs=${SONAVEL_BENCH_RUNS:-3}
once() {  # build mode -> the realtime factor, digits only
  local out
  if [ "$1" = linux ]; then
    out=$("${pin[@]}" "${tree[linux]}/bin/sonavel_record_bench" "$2" "$seconds")
  else
    local t=${tree[$1]} wine
    wine=$(sed -n 's/^SONAVEL_WINE:FILEPATH=//p' "$t/CMakeCache.txt" 2>/dev/null)
    [ -n "$wine" ] || wine=/usr/lib/wine/${loader[$1]}
    out=$("${pin[@]}" scripts/wine-run.sh "$wine" "$t/wineprefix-bench" "$t/bin/sonavel_record_bench.exe" \
          "$2" "$seconds")
  fi
  echo "$out" | awk '/x$/ { sub(/x$/, "", $NF); print $NF }'
}
factor() {  # build mode -> the best realtime factor of $runs runs
  local best=0 f i
  for ((i = 0; i < runs; i++)); do
    f=$(once "$1" "$2")
    [ -n "$f" ] || { echo "sonavel_record_bench failed: $1 $2" >&2; exit 1; }
    if ((f > best)); then best=$f; fi
  done
  echo "$best"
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
