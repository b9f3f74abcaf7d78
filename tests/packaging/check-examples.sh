#!/bin/sh
# What a user of a checkout is shown works:
#  - every example and every ready-made session reads (trelvo -D) without a
#    complaint;
#  - each session's first line is its "##" description (the dialog lists the
#    sessions by it), it plays from start to end by itself (-S -E), and a
#    fast render of it really ends, with status 0;
#  - every command of the README's examples (the "build/trelvo..." lines),
#    pasted as written into a shell in a copy of the checkout, works:
#    those that end do so with status 0, and those that play on (the clock,
#    real time, Ctrl-C) are still playing without an error after a few
#    seconds, on a private sound server.
#   check-examples.sh BUILD_DIR SOURCE_DIR
# Exit status 77 (a skip) when no private sound server can be started.
set -u
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

if [ "${3:-}" != --inside ]; then
  exec "$source/scripts/test-sound-server" run sh "$0" "$build" "$source" --inside
fi

tmp=$(mktemp -d /tmp/trelvo-examples-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
trelvo=$build/trelvo

for file in "$source"/examples/*.trv "$source"/examples/sessions/*.trv; do
  name=${file#"$source"/}
  "$trelvo" -D "$file" </dev/null >"$tmp/out" 2>"$tmp/err"
  status=$?
  [ $status -eq 0 ] || fail "trelvo -D $name: status $status: $(cat "$tmp/err")"
  grep -Eiq "error|can't|bad|unknown" "$tmp/err" && fail "trelvo -D $name: $(cat "$tmp/err")"
done

sessions=0
for file in "$source"/examples/sessions/*.trv; do
  name=${file#"$source"/}
  sessions=$((sessions + 1))
  head -n 1 "$file" | grep -Eq '^## [A-Z].{20,}[^ ]$' ||
    fail "$name does not start with a one-line '## ' description"
  grep -qx -- '-S -E.*' "$file" || fail "$name has no '-S -E' option line"
  # Its description is the first thing a reader shows of it.
  "$trelvo" -D "$file" </dev/null 2>&1 | head -n 1 | grep -qxF "$(head -n 1 "$file")" ||
    fail "trelvo -D $name does not show its description first"
  # A render at 1000 Hz, 8-bit (2000 bytes a second) ends by itself, at the
  # last time line: as long as from the first period of the listing to the
  # last.
  timeout 120 "$trelvo" -Q -r 1000 -b 8 -o "$tmp/session.raw" "$file" </dev/null 2>"$tmp/err"
  status=$?
  [ $status -eq 0 ] || fail "a render of $name ends with status $status: $(cat "$tmp/err")"
  seconds() { echo "$1" | awk -F: '{ print $1 * 3600 + $2 * 60 + $3 }'; }
  "$trelvo" -D "$file" </dev/null 2>&1 | sed -n 's/^\* \([0-9:]*\) .*/\1/p; s/^\* \([0-9:]*\)$/\1/p' >"$tmp/starts"
  want=$(( $(seconds "$(tail -n 1 "$tmp/starts")") - $(seconds "$(head -n 1 "$tmp/starts")") ))
  got=$(( $(wc -c <"$tmp/session.raw") / 2000 ))
  [ "$want" -ge 600 ] && [ "$got" -eq "$want" ] ||
    fail "a render of $name lasts $got s, not the $want s from its first to its last time line"
  rm -f "$tmp/session.raw"
done
[ $sessions -ge 5 ] || fail "only $sessions sessions in examples/sessions/"

# The README's commands, in a copy of the checkout with the build as build/.
mkdir "$tmp/checkout"
cp -R "$source/examples" "$source/docs" "$tmp/checkout/" && ln -s "$build" "$tmp/checkout/build" ||
  fail "copying the checkout"
sed -n 's/^    \(build\/trelvo[-a-z]* .*\)$/\1/p' "$source/README.md" |
  grep -v '\[[A-Za-z.]*\]' >"$tmp/commands"
[ "$(wc -l <"$tmp/commands")" -ge 10 ] || fail "too few README examples found: $(cat "$tmp/commands")"
"$here/run-examples.sh" "$tmp/checkout" "$tmp/commands" || failures=$((failures + 1))

if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "examples, $sessions sessions and $(wc -l <"$tmp/commands") README commands checked"
