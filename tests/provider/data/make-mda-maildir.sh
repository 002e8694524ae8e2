#!/usr/bin/env bash
# Delivers RFC 5322 messages into a fresh Maildir with procmail, Debian's mail delivery
# agent, so that the files lie there exactly as a mail server would leave them.
#
#   make-mda-maildir.sh MAILDIR MESSAGE...
#
# MAILDIR must not exist yet; procmail creates it with cur/, new/ and tmp/ and files each
# message into new/. Exit status 77 when procmail is not installed (scripts/deps installs
# it), 2 on wrong use, procmail's own status when a delivery fails.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 MAILDIR MESSAGE..." >&2
  exit 2
fi
if ! command -v procmail >/dev/null 2>&1; then
  echo "procmail is not installed" >&2
  exit 77
fi
maildir=$1
shift
if [ -e "$maildir" ]; then
  echo "$maildir exists already" >&2
  exit 2
fi

for message in "$@"; do
  # -m runs procmail as a plain filter: no ~/.procmailrc, no system spool, no setuid
  # changes. The empty rc file (/dev/null) leaves every message to DEFAULT, whose
  # trailing "/" selects Maildir delivery.
  procmail -m DEFAULT="$maildir/" /dev/null <"$message"
done
