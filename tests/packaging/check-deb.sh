#!/bin/sh
# Checks the Debian package that `make package` built in BUILD_DIR: lintian
# finds no error (its other tags are listed), the name, version and
# dependencies are what dpkg-shlibdeps and the project say, the files are
# where Debian wants them, and the unpacked programs run.
#   check-deb.sh BUILD_DIR
set -u
build=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for tool in lintian dpkg-deb dpkg-parsechangelog; do
  command -v $tool >/dev/null ||
    { echo "$tool is missing: run scripts/install-deps"; exit 1; }
done
set -- "$build"/trelvo_*.deb
[ $# -eq 1 ] && [ -f "$1" ] || { echo "FAIL: not exactly one .deb in $build: $*"; exit 1; }
deb=$1
tmp=$(mktemp -d /tmp/trelvo-deb-XXXXXX)
trap 'rm -rf "$tmp"' EXIT

version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
[ "$arch" = "$(dpkg --print-architecture)" ] || fail "architecture $arch"
[ "${deb##*/}" = "trelvo_${version}_$arch.deb" ] ||
  fail "file name ${deb##*/}, not trelvo_${version}_$arch.deb"

# Every tag lintian gives, shown; errors fail.
lintian --info --pedantic "$deb" >"$tmp/lintian.txt" 2>"$tmp/lintian.err"
status=$?
grep -v 'running with root privileges' "$tmp/lintian.err"
echo "lintian: $(grep -c '^E:' "$tmp/lintian.txt") error(s), $(grep -c '^W:' "$tmp/lintian.txt") warning(s), $(grep -c '^[IP]:' "$tmp/lintian.txt") other tag(s)"
grep '^[EWIP]:' "$tmp/lintian.txt"
grep -q '^E:' "$tmp/lintian.txt" && fail "lintian reports errors"
[ $status -eq 0 ] || [ $status -eq 2 ] || fail "lintian exits with $status"

# Dependencies: the shared libraries the programs link, found by
# dpkg-shlibdeps; no build-time package.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libportaudio2; do
  echo "$depends" | grep -q "\b$library\b" || fail "Depends lacks $library: $depends"
done
echo "$depends" | grep -Eq -- '-dev\b|gtest|gmock|benchmark' &&
  fail "Depends names a build-time package: $depends"

dpkg-deb -x "$deb" "$tmp/root" || fail "dpkg-deb -x"
usr=$tmp/root/usr
doc=$usr/share/doc/trelvo
[ -f "$doc/copyright" ] || fail "no /usr/share/doc/trelvo/copyright"
[ -e "$doc/LICENSE" ] && fail "/usr/share/doc/trelvo/LICENSE beside the copyright file"
top=$(gzip -dc "$doc/changelog.gz" | dpkg-parsechangelog -l - -S Version 2>&1)
[ "$top" = "$version" ] ||
  fail "the changelog's newest entry is '$top', the package's version $version"
for program in "$usr"/bin/*; do
  name=${program##*/}
  [ -f "$usr/share/man/man1/$name.1.gz" ] || fail "no /usr/share/man/man1/$name.1.gz"
  out=$("$program" --version 2>&1)
  [ "$out" = "$name $version" ] || fail "unpacked $name --version gives '$out'"
done
"$usr/bin/trelvo" -D "$doc/examples/demo.trv" >/dev/null 2>&1 ||
  fail "unpacked trelvo -D examples/demo.trv fails"
[ -n "$(find "$usr/share/man" -type f ! -name '*.gz')" ] &&
  fail "uncompressed manual pages: $(find "$usr/share/man" -type f ! -name '*.gz')"

if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "${deb##*/} checked"
