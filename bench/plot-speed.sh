#!/bin/sh
# How long trelvo-plot takes, and how much memory, on the pictures that cost
# the most: many short sliding periods drawn large, and the largest size of a
# small example.  Targets: a 4000x2000 PNG of 10,000 sliding lines in 1.5 s;
# 10000x10000 of a small example in 5 s; 86,400 lines at that size in 30 s
# (or refused at once with a message).  A benchmark, not a test: it prints
# the figures and exits 0.
#
#   bench/plot-speed.sh [BUILD_DIR]      (default: build)
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
plot=$build/trelvo-plot
[ -x "$plot" ] || { echo "plot-speed: $plot is missing; build first" >&2; exit 1; }
work=$(mktemp -d /tmp/trelvo-plot-speed-XXXXXX)
trap 'rm -rf "$work"' EXIT

# A day of sliding periods, one time line every 86400 / lines seconds, each
# sliding to a tone-set of another beat and level: a curve that zigzags
# through every pixel column.
sliding() {
  lines=$1
  awk -v n="$lines" 'BEGIN {
    print "a: 200+10/30 pink/10"; print "b: 300+4/60 pink/30"; print "c: 150+7/20"
    for (i = 0; i < n; i++) {
      t = int(i * 86400 / n); name = substr("abc", i % 3 + 1, 1)
      printf "%02d:%02d:%02d %s ->\n", t / 3600, t % 3600 / 60, t % 60, name
    }
  }'
}
sliding 10000 >"$work/slide10k.trv"
sliding 86400 >"$work/slide86k.trv"

# Slides between two tones over 200 minutes from 10:00, every `gap` seconds:
# steep zigzags of a few to a few hundred pixels' width, the costliest
# strokes when they are fewer than the columns.
zigzag() {
  awk -v n="$1" -v gap="$2" 'BEGIN {
    print "-S -E -F 0"; print "low: 200+4/30"; print "high: 300+10/30"
    for (i = 0; i < n; i++) {
      t = i * gap
      printf "%02d:%02d:%02d %s ->\n", 10 + t / 3600, t % 3600 / 60, t % 60, i % 2 ? "high" : "low"
    }
    print "13:20:00 low"
  }'
}
zigzag 300 40 >"$work/zigzag300.trv"
zigzag 2000 6 >"$work/zigzag2000.trv"

run() {
  what=$1; shift
  /usr/bin/time -f "%e s  %M KB" -o "$work/time" "$plot" "$@" >/dev/null 2>"$work/err"
  status=$?
  printf '%-44s status %d  %s\n' "$what" "$status" "$(cat "$work/time" | tail -1)"
  [ "$status" -eq 0 ] || sed 's/^/    /' "$work/err" | head -3
}

cd "$work"
run "10k sliding, 1200x600 png" --size 1200x600 --out a.png slide10k.trv
run "10k sliding, 4000x2000 png" --size 4000x2000 --out b.png slide10k.trv
run "10k sliding, 4000x2000 svg" --size 4000x2000 --out b.svg slide10k.trv
run "300 slides, 4000x2000 png" --size 4000x2000 --out f.png zigzag300.trv
run "2000 slides, 4000x2000 png" --size 4000x2000 --out g.png zigzag2000.trv
run "2000 slides, 10000x5000 png" --size 10000x5000 --out h.png zigzag2000.trv
run "drop.trv, 10000x10000 png" --size 10000x10000 --out c.png "$root/examples/drop.trv"
run "demo.trv, 10000x10000 png" --size 10000x10000 --out d.png "$root/examples/demo.trv"
run "86,400 sliding, 10000x10000 png" --size 10000x10000 --out e.png slide86k.trv
run "86,400 sliding, 10000x10000 svg" --size 10000x10000 --out e.svg slide86k.trv
