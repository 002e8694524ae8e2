#!/usr/bin/env bash
# A million items against 30 000: one whole-process run of each search (the cat floor,
# detailed, fast with no index, fast with its index warm) on a 30 000- and a 1 000 000-item
# sample, in turn, each run in a sandbox HOME of its own; CPU time and peak RSS by
# /usr/bin/time. The samples (about 4.2 GB for a million) are written into WORK once.
#
#   bench/million_run.sh WORK [BUILD]     # BUILD: the build tree (default build/)
#
# Results go to WORK/results.txt, one line a run: wall seconds, then user and system CPU
# seconds and peak RSS in KB, and the items the search handled.
set -u
work=${1:?usage: bench/million_run.sh WORK [BUILD]}
build=${2:-$(cd "$(dirname "$0")/.." && pwd)/build}
bench=$build/bin/bench_fast
out=$work/results.txt
mkdir -p "$work"
for spec in s30k:30000 s1m:1000000; do
  [ -d "$work/${spec%%:*}" ] ||
    "$build/bin/quillow-sample-store" --out "$work/${spec%%:*}" --items "${spec#*:}" >/dev/null
done
measure() {
  local label=$1; shift
  local sandbox; sandbox=$(mktemp -d "$work/home.XXXXXX")
  local start end
  start=$(date +%s.%N)
  HOME=$sandbox XDG_CONFIG_HOME=$sandbox/.config XDG_CACHE_HOME=$sandbox/.cache \
    XDG_DATA_HOME=$sandbox/.local/share QT_QPA_PLATFORM=offscreen \
     /usr/bin/time -f "%U %S %M" -o "$work/t" "$@" > "$work/last.out" 2>&1
  end=$(date +%s.%N)
  echo "$label wall=$(awk "BEGIN { print $end - $start }") cpu_user_sys_maxrsskb=$(cat "$work/t") $(grep -o 'handled=[0-9]*' "$work/last.out" | head -1)" >> "$out"
  rm -rf "$sandbox"
}
for s in s30k s1m; do
  store=$work/$s
  start=$(date +%s.%N); find "$store/" -type f -exec cat {} + > /dev/null; end=$(date +%s.%N)
  echo "$s cat wall=$(awk "BEGIN { print $end - $start }")" >> "$out"
  measure "$s detailed" "$bench" --store "$store" --detailed-only
  measure "$s fast-cold" "$bench" --store "$store" --cold-only
  cache=$work/cache-$s
  rm -rf "$cache"
  "$bench" --store "$store" --warm-only --cache "$cache" >/dev/null 2>&1  # builds the index
  measure "$s fast-warm" "$bench" --store "$store" --warm-only --cache "$cache"
  rm -rf "$cache"
done
echo done >> "$out"
