#!/usr/bin/env bash
# The program as a user gets it, started offscreen with a question:
#   installed_program.sh install BUILD   installed with `cmake --install` into a temporary prefix
#   installed_program.sh deb BUILD       packaged with CPack, unpacked with `dpkg-deb -x` into a temporary root
# Nothing is built: both take what BUILD already holds. Passes when the program
# there has its shipped files, resolves every library without the build folder,
# and streams an answer to the test question.
set -euo pipefail
mode=$1
build=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/ovrane-installed.XXXXXX")
pid=""
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

case $mode in
install)
  cmake --install "$build" --prefix "$work/root/usr" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "cmake --install"; }
  ;;
deb)
  cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack"; }
  deb=$(ls "$work"/package/*.deb)
  dpkg-deb --info "$deb" >"$work/info"
  # Dependencies taken from the shared libraries (Qt, ICU, libcurl), plus the
  # QML modules, fonts and translations that no library names.
  for dep in libqt6core6 libicu libcurl qml6-module-qtquick fonts-naver-d2coding qt6-translations-l10n; do
    grep -q "^ Depends:.*$dep" "$work/info" || { cat "$work/info"; fail "the package does not depend on $dep"; }
  done
  dpkg-deb -x "$deb" "$work/root"
  ;;
*) fail "unknown mode $mode" ;;
esac

root=$work/root/usr
for file in bin/ovrane share/ovrane/ContentCatalog.json share/ovrane/ToolCatalog.json share/ovrane/Licenses.json \
            share/ovrane/PretendardVariable.ttf share/applications/ovrane.desktop \
            share/icons/hicolor/scalable/apps/ovrane.svg share/metainfo/app.ovrane.OVRANE.metainfo.xml; do
  [ -f "$root/$file" ] || fail "$file is missing"
done
[ -x "$root/libexec/ovrane/ovrane-reaper" ] || fail "libexec/ovrane/ovrane-reaper is missing"
ldd "$root/bin/ovrane" >"$work/ldd"
if grep -q "not found" "$work/ldd"; then cat "$work/ldd"; fail "a library is missing"; fi
if grep -qF "$build" "$work/ldd"; then cat "$work/ldd"; fail "a library comes from the build folder"; fi
grep -qF "=> $root/bin/../lib/ovrane/libOvraneContent.so" "$work/ldd" || { cat "$work/ldd"; fail "libOvraneContent.so is not the installed one"; }

home=$work/home
mkdir -p "$home/runtime"
chmod 700 "$home/runtime"
printf 'terraform S3 버킷 예제를 보여 줘\n' >"$home/question.txt"
env -i HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
  XDG_RUNTIME_DIR="$home/runtime" TMPDIR="$home" PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen \
  OVRANE_TEST_QUESTION_FILE="$home/question.txt" "$root/bin/ovrane" >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 1 600); do
  grep -q "ovrane-test: streaming" "$work/out" && break
  kill -0 "$pid" 2>/dev/null || { cat "$work/err"; fail "the program ended before answering"; }
  sleep 0.1
done
grep -q "ovrane-test: streaming" "$work/out" || { cat "$work/err"; fail "no answer within a minute"; }
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || { cat "$work/err"; fail "the program left with status $status"; }
echo "ok: $mode"
