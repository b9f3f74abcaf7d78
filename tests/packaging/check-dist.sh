#!/bin/sh
# Checks `make dist` in SOURCE_DIR (a git checkout): the tarball is named for
# the project's version, unpacks into trelvo-<version>/, holds exactly the
# committed files of HEAD (debian/ and its watch file among them), is the
# same bytes when made again, its unpacked tree stages for a package
# build like a checkout, and, as the .orig tarball of a Debian source
# package, builds one that lintian finds no error in.
#   check-dist.sh SOURCE_DIR
set -u
source=$(cd "$1" && pwd)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
tmp=$(mktemp -d /tmp/trelvo-dist-XXXXXX)
trap 'rm -rf "$tmp"' EXIT

if ! git -C "$source" rev-parse HEAD >/dev/null 2>&1; then
  echo "SKIP: $source is not a git checkout"
  exit 0
fi
version=$(sed -n 's/^project(trelvo VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
tarball=$source/trelvo-$version.tar.gz
rm -f "$tarball"
make -s -C "$source" dist >/dev/null || fail "make dist"
[ -f "$tarball" ] || { echo "FAIL: make dist wrote no trelvo-$version.tar.gz"; exit 1; }
mv "$tarball" "$tmp/first.tar.gz"
make -s -C "$source" dist >/dev/null && cmp -s "$tarball" "$tmp/first.tar.gz" ||
  fail "make dist twice gives different tarballs"
rm -f "$tarball"

tar -tzf "$tmp/first.tar.gz" | grep -v '/$' | sort >"$tmp/listed.txt"
git -C "$source" ls-tree -r --name-only HEAD | sed "s|^|trelvo-$version/|" | sort >"$tmp/committed.txt"
diff -u "$tmp/committed.txt" "$tmp/listed.txt" >"$tmp/diff.txt" ||
  fail "the tarball is not HEAD's files: $(head -n 20 "$tmp/diff.txt")"
for file in CMakeLists.txt debian/control debian/rules debian/watch debian/changelog; do
  grep -qxF "trelvo-$version/$file" "$tmp/listed.txt" || fail "the tarball lacks $file"
done

# Unpacked, it is no git checkout: the package build's copy takes it whole.
tar -xzf "$tmp/first.tar.gz" -C "$tmp"
"$tmp/trelvo-$version/scripts/stage-source" "$tmp/staged" || fail "stage-source in the unpacked tarball"
diff -r "$tmp/trelvo-$version" "$tmp/staged" >"$tmp/staged.diff" ||
  fail "the staged copy of the unpacked tarball differs: $(head -n 10 "$tmp/staged.diff")"

# The Debian source package, as a maintainer makes it from the release.
mkdir "$tmp/deb"
cp "$tmp/first.tar.gz" "$tmp/deb/trelvo_$version.orig.tar.gz"
tar -xzf "$tmp/first.tar.gz" -C "$tmp/deb"
if (cd "$tmp/deb/trelvo-$version" && dpkg-buildpackage -S -us -uc -d) >"$tmp/source.log" 2>&1; then
  lintian --pedantic --info "$tmp"/deb/*.dsc >"$tmp/lintian.txt" 2>/dev/null
  echo "lintian (source): $(grep -c '^E:' "$tmp/lintian.txt") error(s), $(grep -c '^W:' "$tmp/lintian.txt") warning(s)"
  grep '^[EWIP]:' "$tmp/lintian.txt"
  grep -q '^E:' "$tmp/lintian.txt" && fail "lintian reports errors in the source package"
else
  fail "dpkg-buildpackage -S: $(tail -n 5 "$tmp/source.log")"
fi

if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "make dist: trelvo-$version.tar.gz checked"
