#!/bin/sh
# The package build and `make install` need the same packages: the
# Build-Depends of debian/control are those of `scripts/install-deps build`
# (build-essential aside, which every Debian build has), and the package
# subset adds debhelper.  An addition to one and not the other fails here.
#   check-build-depends.sh SOURCE_DIR
set -u
source=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The field and its continuation lines (those that start with a blank).
control=$(awk '/^Build-Depends:/ { on = 1; sub(/^Build-Depends:/, ""); print; next }
               on && /^[ \t]/ { print; next } { on = 0 }' "$source/debian/control" |
          tr ',' '\n' |
          sed 's/([^)]*)//g; s/\[[^]]*\]//g; s/|.*//; s/^ *//; s/ *$//' |
          grep . | grep -vx debhelper-compat | sort)
script=$(sh "$source/scripts/install-deps" --list build | grep -vx build-essential | sort)
[ -n "$control" ] || fail "no Build-Depends read from debian/control"
missing=$(printf '%s\n' $script | grep -vxF -e "$control")
extra=$(printf '%s\n' $control | grep -vxF -e "$script")
[ -z "$missing" ] || fail "install-deps build installs what Build-Depends lacks: $missing"
[ -z "$extra" ] || fail "Build-Depends names what install-deps build does not install: $extra"
sh "$source/scripts/install-deps" --list package | grep -qx debhelper ||
  fail "install-deps package does not install debhelper"
grep -q '^Build-Depends:.*debhelper-compat (= 13)' "$source/debian/control" ||
  fail "Build-Depends has no debhelper-compat (= 13)"
# Versions the build needs, on both sides where they are written.
minimum=$(sed -n 's/^cmake_minimum_required(VERSION \([0-9]*\.[0-9]*\).*/\1/p' "$source/CMakeLists.txt")
grep -q "cmake (>= $minimum)" "$source/debian/control" ||
  fail "Build-Depends does not ask for cmake (>= $minimum), the CMakeLists.txt minimum"

if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "Build-Depends and install-deps build agree: $(echo $control)"
