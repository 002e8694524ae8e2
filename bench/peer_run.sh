#!/usr/bin/env bash
# The peer run: on one generated sample, in one run, the whole-process times (median of five)
# of reading every file once (cat, the floor), Quillow's detailed search, its fast search
# with no index (cold) and with the index in place (warm), and Dovecot's own duplicate
# removal, `doveadm deduplicate -m`, on the same messages with its index warm; then the
# ratios.
#
#   bench/peer_run.sh [--items N] [--store DIR] [--runs R] [--build DIR] [--keep]
#
#   --items N    generate a sample of N items (default 100000) with quillow-sample-store
#   --store DIR  use a sample written by quillow-sample-store before (its profile.ini)
#   --runs R     timed runs of each (default 5); the median is reported
#   --build DIR  the build tree holding bin/bench_fast and bin/quillow-sample-store
#   --keep       leave the work folder (the Dovecot copies, logs, the index) behind
#
# Quillow runs through build/bin/bench_fast, the search as the window runs it (first-start
# fields, every folder of every store ticked, marking attached), one process per run, each
# in its own sandbox HOME. Dovecot is configured in the work folder alone (its own base_dir,
# state and log; no protocol, no listener; its system service is never started) and runs
# `doveadm -c CONFIG` in standalone mode as an unprivileged user (nobody when started as
# root). deduplicate expunges what it finds, so each of its runs works on a fresh copy of the
# stores, made from one copy whose Dovecot index (with the Message-ID header cached) was
# built beforehand: every run does the same work on a warm index. Its search covers every
# mailbox but the deleted-items folders, which Quillow's search leaves out too. Nothing is
# written to the sample itself.
set -euo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build"
items=100000
runs=5
store=""
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --items) items=$2; shift 2 ;;
    --store) store=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) sed -n '2,16p' "$0" >&2; exit 2 ;;
  esac
done

"$repo/scripts/deps" dovecot-core time >&2

bench="$build/bin/bench_fast"
generator="$build/bin/quillow-sample-store"
for program in "$bench" "$generator"; do
  [ -x "$program" ] || { echo "missing $program: build the targets bench_fast, quillow-sample-store and vorre64" >&2; exit 1; }
done

work=$(mktemp -d /tmp/quillow-peer.XXXXXX)
chmod 755 "$work"
cleanup() { [ "$keep" = 1 ] && echo "work folder: $work" >&2 || rm -rf "$work"; }
trap cleanup EXIT

if [ -z "$store" ]; then
  store="$work/sample"
  echo "generating $items items into $store" >&2
  "$generator" --out "$store" --items "$items" >/dev/null
fi
store=$(cd "$store" && pwd)
[ -f "$store/profile.ini" ] || { echo "no profile.ini in $store" >&2; exit 1; }

# ---- timing ----------------------------------------------------------------------------

# Runs the command `runs` times and prints "median-wall median-cpu median-peak-rss" (seconds,
# seconds, MB): the wall clock of the whole process, its user + system time and its peak
# resident memory. `before`, when set, runs untimed ahead of each run.
before=""
median() { printf '%s\n' "$@" | sort -g | sed -n "$((runs / 2 + 1))p"; }
measure() {
  local walls=() cpus=() rss=() i start end
  for ((i = 0; i < runs; i++)); do
    [ -n "$before" ] && eval "$before"
    start=$EPOCHREALTIME
    /usr/bin/time -f "%U %S %M" -o "$work/cpu" "$@" >/dev/null 2>>"$work/stderr.log"
    end=$EPOCHREALTIME
    walls+=("$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')")
    cpus+=("$(awk '{ print $1 + $2 }' "$work/cpu")")
    rss+=("$(awk '{ print $3 / 1024 }' "$work/cpu")")
  done
  printf '%s %s %s\n' "$(median "${walls[@]}")" "$(median "${cpus[@]}")" "$(median "${rss[@]}")"
}

# ---- the floor: every file read once -------------------------------------------------------

read_every_file() { find "$store" -type f -print0 | xargs -0 cat >/dev/null; }
read_every_file  # the page cache is warm for every run that follows
floor=$(measure bash -c "find '$store' -type f -print0 | xargs -0 cat >/dev/null")
files=$(find "$store" -type f | wc -l)
echo "floor: $floor ($files files)" >&2

# ---- Quillow -------------------------------------------------------------------------------

searched=$("$bench" --store "$store" --detailed-only | sed -n 's/.* handled=\([0-9]*\) .*/\1/p')
detailed=$(measure "$bench" --store "$store" --detailed-only)
echo "detailed: $detailed ($searched items)" >&2
cold=$(measure "$bench" --store "$store" --cold-only)
echo "fast cold: $cold" >&2
cache="$work/quillow-cache"
"$bench" --store "$store" --warm-only --cache "$cache" >/dev/null  # builds the index
"$bench" --store "$store" --warm-only --cache "$cache" >/dev/null
warm=$(measure "$bench" --store "$store" --warm-only --cache "$cache")
echo "fast warm: $warm" >&2

# ---- Dovecot ---------------------------------------------------------------------------------

dove="$work/dovecot"
mkdir -p "$dove/run" "$dove/state" "$dove/log" "$dove/home" "$dove/prepared"
conf="$dove/dovecot.conf"
cat >"$conf" <<EOF
# The peer run's own Dovecot: nothing outside $dove, no service, no listener.
base_dir = $dove/run
state_dir = $dove/state
log_path = $dove/log/dovecot.log
protocols =
listen =
ssl = no
EOF

# One namespace per store of the profile, the stores copied side by side: a Maildir++ store
# (its root has cur/) as the inbox namespace, the others under "<n>/", nested ones in
# Dovecot's fs layout.
query=""
inbox_taken=0
n=0
while IFS= read -r root; do
  n=$((n + 1))
  cp -a "$root" "$dove/prepared/store$n"
  location="maildir:$dove/copy/store$n"
  [ -d "$root/cur" ] || location="$location:LAYOUT=fs"
  if [ "$inbox_taken" = 0 ] && [ -d "$root/cur" ]; then
    inbox_taken=1
    printf 'namespace store%s {\n  inbox = yes\n  prefix =\n  separator = /\n  location = %s\n}\n' \
      "$n" "$location" >>"$conf"
    mask="*"
  else
    printf 'namespace store%s {\n  prefix = %s/\n  separator = /\n  location = %s\n}\n' \
      "$n" "$n" "$location" >>"$conf"
    mask="$n/*"
  fi
  query="$query${query:+ OR }mailbox '$mask'"
done < <(sed -n 's/^Path=//p' "$store/profile.ini")
if [ "$inbox_taken" = 0 ]; then  # no Maildir++ store: Dovecot still wants an inbox
  printf 'namespace inbox {\n  inbox = yes\n  prefix = INBOX/\n  separator = /\n  location = maildir:%s/inbox\n}\n' \
    "$dove" >>"$conf"
  mkdir -p "$dove/inbox/cur" "$dove/inbox/new" "$dove/inbox/tmp"
fi
query="'(' $query ')' NOT mailbox '*Deleted Items'"

user=$(id -un)
run_as=()
if [ "$(id -u)" -eq 0 ]; then
  user=nobody
  run_as=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
  chown -R nobody:"$(id -g nobody)" "$dove"
fi
doveadm_run=("${run_as[@]}" env -i USER="$user" HOME="$dove/home" PATH=/usr/sbin:/usr/bin:/bin
  doveadm -c "$conf")

# The index, with the Message-ID header in its cache, built on the copy all runs start from.
rm -rf "$dove/copy"
mv "$dove/prepared" "$dove/copy"
eval "set -- $query"
"${doveadm_run[@]}" fetch hdr.message-id "$@" >/dev/null
"${doveadm_run[@]}" fetch hdr.message-id "$@" >/dev/null
messages=$("${doveadm_run[@]}" search "$@" | wc -l)
mv "$dove/copy" "$dove/prepared"

before="rm -rf '$dove/copy' && cp -a '$dove/prepared' '$dove/copy' && sync"
dovecot=$(measure "${doveadm_run[@]}" deduplicate -m "$@")
before=""
left=$("${doveadm_run[@]}" search "$@" | wc -l)
echo "dovecot warm: $dovecot ($messages messages, $left left after a run)" >&2

# ---- the table -------------------------------------------------------------------------------

awk -v floor="$floor" -v detailed="$detailed" -v cold="$cold" -v warm="$warm" \
  -v dovecot="$dovecot" -v searched="$searched" -v messages="$messages" -v files="$files" \
  -v runs="$runs" '
function wall(pair) { split(pair, p, " "); return p[1] }
function cpu(pair) { split(pair, p, " "); return p[2] }
function rss(pair) { split(pair, p, " "); return p[3] }
function row(name, pair, count, what) {
  printf "| %s | %.3f | %.3f | %.0f | %d %s | %.0f | %.2f | %.2f |\n", name, wall(pair), \
    cpu(pair), rss(pair), count, what, count / wall(pair), wall(pair) / wall(floor), \
    wall(pair) / wall(warm)
}
BEGIN {
  printf "Whole-process times, median of %d runs (seconds; peak RSS in MB).\n\n", runs
  print "| run | wall | CPU | peak RSS | items | items per second (wall) | wall / floor | wall / fast warm |"
  print "|---|---|---|---|---|---|---|---|"
  row("floor: cat of every file", floor, files, "files")
  row("Quillow detailed", detailed, searched, "items")
  row("Quillow fast, cold", cold, searched, "items")
  row("Quillow fast, warm", warm, searched, "items")
  row("Dovecot deduplicate -m, warm", dovecot, messages, "messages")
  printf "\nfast warm against detailed: %.1fx (wall), %.1fx (CPU)\n", \
    wall(detailed) / wall(warm), cpu(detailed) / cpu(warm)
  printf "fast warm against Dovecot: %.2fx its wall time, %.2fx its CPU time; per item %.1f us against its %.1f us per message (wall)\n", \
    wall(warm) / wall(dovecot), cpu(warm) / cpu(dovecot), 1e6 * wall(warm) / searched, \
    1e6 * wall(dovecot) / messages
}'
