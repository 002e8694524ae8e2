#!/bin/sh
# Builds an mbox store as Debian's mail tools write one: formail (package procmail) turns
# each message file into an mbox entry — a "From " line of its sender and the time it ran,
# body lines starting with "From " escaped with ">", an empty line after the message — and
# the entries are appended to one file, as a delivery agent appends to a mail spool.
#
#   make_formail_store.sh OUTDIR [MESSAGES-DIR]
#
# writes OUTDIR/Inbox (a folder of a Thunderbird-style directory store) from every *.eml
# file of MESSAGES-DIR (default: data/ beside this script), in name order.
set -eu
if [ $# -lt 1 ]; then
  echo "usage: $0 OUTDIR [MESSAGES-DIR]" >&2
  exit 2
fi
out=$1
data=${2:-$(dirname "$0")/data}
command -v formail >/dev/null || { echo "formail (package procmail) is not installed" >&2; exit 3; }
mkdir -p "$out"
: > "$out/Inbox"
for message in "$data"/*.eml; do
  formail < "$message" >> "$out/Inbox"
done
