#!/usr/bin/env bash
# Prints the process ids of the live processes whose environment holds an entry that starts with MARK
# (NAME=VALUE, or a prefix of it), one a line: the processes a test run started, found by the mark it gave them,
# also those that left its process group or session. A zombie shows no environment, and has ended.
#
#   scripts/marked-processes.sh MARK
set -uo pipefail
[ $# -eq 1 ] && [ -n "$1" ] || { echo "usage: $0 MARK" >&2; exit 2; }

for entry in /proc/[0-9]*/environ; do
  pid=${entry#/proc/}
  pid=${pid%/environ}
  [ "$pid" != "$$" ] || continue
  while IFS= read -r -d '' variable; do
    if [[ "$variable" == "$1"* ]]; then
      echo "$pid"
      break
    fi
  done 2>/dev/null <"$entry"
done
exit 0
