#!/bin/sh
# Builds the Debian packages a second time and compares them with those of
# BUILD_DIR byte for byte.  The second build differs in what must not
# matter: another folder (so another build path), another umask, time zone
# and locale, and no compiler cache (everything is compiled again).  The
# time stamps come from SOURCE_DATE_EPOCH, the same for both: the one the
# first build recorded in its .buildinfo.
#   check-reproducible.sh BUILD_DIR SOURCE_DIR [JOBS]
set -u
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd) jobs=${3:-4}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

buildinfo=$(ls "$build"/trelvo_*.buildinfo 2>/dev/null)
[ -n "$buildinfo" ] && [ -f "$buildinfo" ] || { echo "FAIL: no .buildinfo in $build"; exit 1; }
epoch=$(sed -n 's/^ SOURCE_DATE_EPOCH="\([0-9]*\)"$/\1/p' "$buildinfo")
[ -n "$epoch" ] || { echo "FAIL: the first build recorded no SOURCE_DATE_EPOCH"; exit 1; }
version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)

tmp=$(mktemp -d /tmp/trelvo-repro-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
second=$tmp/another/path/trelvo-${version%-*}
"$source/scripts/stage-source" "$second" || { echo "FAIL: staging the source"; exit 1; }
if ! (cd "$second" && umask 0002 &&
      env -u CMAKE_CXX_COMPILER_LAUNCHER CCACHE_DISABLE=1 TZ=Pacific/Kiritimati \
          LC_ALL=C.UTF-8 LANG=C.UTF-8 SOURCE_DATE_EPOCH=$epoch \
          dpkg-buildpackage -us -uc -b -j"$jobs") >"$tmp/build.log" 2>&1; then
  tail -n 30 "$tmp/build.log"
  echo "FAIL: the second build"
  exit 1
fi

count=0
for deb in "$build"/*.deb; do
  name=${deb##*/}
  count=$((count + 1))
  other=$tmp/another/path/$name
  if [ ! -f "$other" ]; then
    fail "the second build made no $name"
  elif ! cmp -s "$deb" "$other"; then
    # Say which files differ, to point at the cause.
    mkdir -p "$tmp/a/$name" "$tmp/b/$name"
    dpkg-deb -R "$deb" "$tmp/a/$name" && dpkg-deb -R "$other" "$tmp/b/$name"
    fail "$name differs between the builds: $(diff -rq "$tmp/a/$name" "$tmp/b/$name" | head -n 10)"
    dpkg-deb -c "$deb" >"$tmp/a.list"; dpkg-deb -c "$other" >"$tmp/b.list"
    diff "$tmp/a.list" "$tmp/b.list" | head -n 10
  fi
done
[ $count -ge 4 ] || fail "only $count packages in $build"
extra=$(cd "$tmp/another/path" && ls *.deb | while read -r name; do
          [ -f "$build/$name" ] || echo "$name"; done)
[ -z "$extra" ] || fail "only the second build made $extra"

if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "$count packages built twice (SOURCE_DATE_EPOCH=$epoch), the same bytes"
