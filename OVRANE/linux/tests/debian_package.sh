#!/usr/bin/env bash
# The Debian package as Debian's own checks see it:
#   debian_package.sh BUILD
# packages what BUILD holds with CPack and passes when lintian reports no
# error, its files are stripped with their debug information in the
# debug-symbols package, and (in a build with the hardening flags, the
# default) the program and its libraries carry the hardening dpkg-buildflags
# gives: fortified C library calls and relocations bound at load (-z now).
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/ovrane-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/package/ovrane_*.deb)
dbgsym=$(ls "$work"/package/ovrane-dbgsym_*.*deb 2>/dev/null || true)

# Lintian as a Debian maintainer runs it; errors fail, the rest is shown.
lintian --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1 || true
cat "$work/lintian"
if grep -q "^E: " "$work/lintian"; then fail "lintian reports errors"; fi

dpkg-deb -x "$deb" "$work/root"
elves=$(find "$work/root" -type f -exec sh -c 'head -c4 "$1" | grep -q "ELF" && echo "$1"' _ {} \;)
[ -n "$elves" ] || fail "no programs in the package"
for elf in $elves; do
  file -b "$elf" | grep -q ", stripped" || fail "$elf is not stripped"
done

if grep -q "^OVRANE_HARDENING:BOOL=OFF" "$build/CMakeCache.txt"; then
  echo "ok (lintian, stripped files); the build has OVRANE_HARDENING=OFF, so hardening and debug symbols are not checked"
  exit 0
fi

[ -n "$dbgsym" ] || { ls "$work/package"; fail "no debug-symbols package"; }
dpkg-deb -c "$dbgsym" >"$work/dbgsym"
grep -q "/usr/lib/debug/.build-id/.*\.debug" "$work/dbgsym" || fail "the debug-symbols package holds no debug files"
fortified=0
# grep reads readelf's whole output (no -q): with pipefail, a grep that stops
# at the first match can leave readelf to die of SIGPIPE and fail the pipeline.
for elf in $elves; do
  readelf -d "$elf" | grep -E "BIND_NOW|FLAGS_1.*NOW" >/dev/null || fail "$elf is not linked with -z now"
  readelf -lW "$elf" | grep "GNU_RELRO" >/dev/null || fail "$elf has no read-only relocations"
  if readelf --dyn-syms -W "$elf" | grep "__[a-z_]*_chk" >/dev/null; then fortified=$((fortified + 1)); fi
done
# Every file that calls a fortifiable function calls the checked one; the
# program's own libraries do, so at least those show it.
[ "$fortified" -gt 0 ] || fail "no file calls a fortified function (_FORTIFY_SOURCE)"
echo "ok: lintian without errors, stripped, debug symbols, hardened ($fortified files with fortified calls)"
