#!/bin/sh
# Checks the Debian package that `make package` built in BUILD_DIR: lintian
# finds no error (its other tags are listed), the name, version and
# dependencies are what dpkg-shlibdeps and the project say, the files are
# those of the install rules, where Debian wants them, and the unpacked
# programs run.
#   check-deb.sh BUILD_DIR
set -u
build=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for tool in lintian dpkg-deb dpkg-parsechangelog dpkg-architecture objdump; do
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

# Dependencies: filled in by dpkg-shlibdeps, so the package of every
# shared library a program links is there, and no build-time package.
depends=$(dpkg-deb -f "$deb" Depends)
[ -n "$depends" ] || fail "Depends is empty"
echo "Depends: $depends"
echo "$depends" | tr ',|' '\n\n' | sed 's/^ *//; s/[ :(].*//' >"$tmp/depends.txt"
dpkg-deb -x "$deb" "$tmp/root" || fail "dpkg-deb -x"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for program in "$tmp"/root/usr/bin/*; do
  for soname in $(objdump -p "$program" | awk '$1 == "NEEDED" { print $2 }'); do
    owner=$(dpkg -S "*/$multiarch/$soname" 2>/dev/null | sed -n '1s/[:,].*//p')
    [ -n "$owner" ] || { fail "no package holds $soname, which ${program##*/} links"; continue; }
    grep -qxF "$owner" "$tmp/depends.txt" ||
      fail "Depends lacks $owner, the package of $soname that ${program##*/} links"
  done
done
echo "$depends" | grep -Eq -- '-dev\b|gtest|gmock|benchmark' &&
  fail "Depends names a build-time package: $depends"

# The files: what the install rules put under /usr, no more and no less,
# in Debian's form (the licence as copyright, the changelog and the pages
# compressed).
DESTDIR=$tmp/installed cmake --install "$build" --prefix /usr >/dev/null ||
  fail "cmake --install $build"
(cd "$tmp/installed" && find . -type f) |
  sed -e 's|^\./usr/share/doc/trelvo/LICENSE$|./usr/share/doc/trelvo/copyright|' \
      -e 's|^\(\./usr/share/man/.*\)$|\1.gz|' | sort >"$tmp/expected.txt"
echo ./usr/share/doc/trelvo/changelog.gz >>"$tmp/expected.txt"
dpkg-deb -c "$deb" | awk '$1 ~ /^-/ { print $6 }' | sort >"$tmp/packaged.txt"
sort -o "$tmp/expected.txt" "$tmp/expected.txt"
diff -u "$tmp/expected.txt" "$tmp/packaged.txt" >"$tmp/files.diff" ||
  fail "the package's files are not those of cmake --install: $(cat "$tmp/files.diff")"
dpkg-deb -c "$deb" | awk '$1 ~ /^[^d-]/' | grep . && fail "links or devices in the package"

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
  case $name in trelvo | trelvo-gui) ;; *) continue ;; esac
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
