#!/bin/sh
# Runs each line of COMMANDS_FILE, as written, in a shell in FOLDER, one
# after the other (a later line may use what an earlier one wrote), with no
# standard input.  A command passes when it ends with status 0 within a few
# seconds, or when it is still running then (it plays against the clock, in
# real time or until Ctrl-C) and has written no error; it is then stopped
# with SIGINT, as Ctrl-C would.
#   run-examples.sh FOLDER COMMANDS_FILE
set -u
folder=$1 commands=$2
failures=0
log=$(mktemp /tmp/trelvo-example-XXXXXX)
trap 'rm -f "$log"' EXIT
while IFS= read -r line; do
  [ -n "$line" ] || continue
  (cd "$folder" && exec timeout -s INT -k 10 4 sh -c "$line") </dev/null >"$log" 2>&1
  status=$?
  if [ $status -eq 124 ]; then
    # The sleep inhibitor's notice says only that this machine has no logind
    # and no desktop portal; it is no complaint about the command.
    if grep -v "^Can't hold back sleep while playing" "$log" |
        grep -Eiq "error|can't|not found|no such|usage"; then
      echo "FAIL: '$line' complains while it plays: $(cat "$log")"
      failures=$((failures + 1))
    fi
  elif [ $status -ne 0 ]; then
    echo "FAIL: '$line' ends with status $status: $(tail -n 5 "$log")"
    failures=$((failures + 1))
  fi
done <"$commands"
[ $failures -eq 0 ]
