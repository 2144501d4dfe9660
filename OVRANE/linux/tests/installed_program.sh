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
  deb=$(ls "$work"/package/ovrane_*.deb)
  dpkg-deb --info "$deb" >"$work/info"
  # Dependencies taken from the shared libraries (Qt, ICU, libcurl), plus the
  # QML modules, fonts, translations and the OpenBLAS that no library names
  # (every library the program opens is checked below, once it runs).
  depends=$(dpkg-deb -f "$deb" Depends)
  for dep in libqt6core6 libicu libcurl qml6-module-qtquick fonts-naver-d2coding qt6-translations-l10n \
             libopenblas0-pthread; do
    [[ ", $depends," == *", $dep"* ]] || { cat "$work/info"; fail "the package does not depend on $dep"; }
  done
  # The Docker daemon (with containerd and runc, services started) is only
  # suggested; the small command-line tools are recommended.
  [ "$(dpkg-deb -f "$deb" Recommends)" = "git, awscli, gh" ] || { cat "$work/info"; fail "Recommends"; }
  [ "$(dpkg-deb -f "$deb" Suggests)" = "docker.io" ] || { cat "$work/info"; fail "Suggests"; }
  dpkg-deb -x "$deb" "$work/root"
  ;;
*) fail "unknown mode $mode" ;;
esac

root=$work/root/usr
for file in bin/ovrane libexec/ovrane/ovrane share/man/man1/ovrane.1.gz share/doc/ovrane/copyright share/doc/ovrane/changelog.gz \
            share/ovrane/ContentCatalog.json share/ovrane/ToolCatalog.json share/ovrane/Licenses.json \
            share/ovrane/PretendardVariable.ttf share/applications/app.ovrane.ovrane.desktop \
            share/metainfo/app.ovrane.ovrane.metainfo.xml; do
  [ -f "$root/$file" ] || fail "$file is missing"
done
# The icon at each size the icon theme looks for, as PNG of that size.
for size in 48 64 128 256 512; do
  icon=$root/share/icons/hicolor/${size}x$size/apps/ovrane.png
  file -b "$icon" | grep -q "PNG image data, $size x $size" || fail "no $size×$size icon"
done
[ -x "$root/libexec/ovrane/ovrane-reaper" ] || fail "libexec/ovrane/ovrane-reaper is missing"
# The command is the launcher, which needs no library; the program lies in libexec/ovrane.
file -b "$root/bin/ovrane" | grep -q "static-pie linked" || { file "$root/bin/ovrane"; fail "bin/ovrane is not the static launcher"; }
program=$root/libexec/ovrane/ovrane
ldd "$program" >"$work/ldd"
if grep -q "not found" "$work/ldd"; then cat "$work/ldd"; fail "a library is missing"; fi
if grep -qF "$build" "$work/ldd"; then cat "$work/ldd"; fail "a library comes from the build folder"; fi
grep -qE "=> $root/libexec/ovrane/\.\./\.\./lib/[a-z0-9_-]+/ovrane/libOvraneContent\.so" "$work/ldd" || { cat "$work/ldd"; fail "libOvraneContent.so is not the installed one"; }

home=$work/home
mkdir -p "$home/runtime"
chmod 700 "$home/runtime"
printf 'terraform S3 버킷 예제를 보여 줘\n' >"$home/question.txt"
env -i HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
  XDG_STATE_HOME="$home/state" \
  XDG_RUNTIME_DIR="$home/runtime" TMPDIR="$home" PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen \
  OVRANE_TEST_QUESTION_FILE="$home/question.txt" "$root/bin/ovrane" >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 1 600); do
  grep -q "ovrane-test: streaming" "$work/out" && break
  kill -0 "$pid" 2>/dev/null || { cat "$work/err"; fail "the program ended before answering"; }
  sleep 0.1
done
grep -q "ovrane-test: streaming" "$work/out" || { cat "$work/err"; fail "no answer within a minute"; }
# The command became the program, in the same process.
[ "$(readlink "/proc/$pid/exe")" = "$program" ] || fail "bin/ovrane did not start $program"
# The libraries the running program has opened, for the dependency check.
cp "/proc/$pid/maps" "$work/maps"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || { cat "$work/err"; fail "the program left with status $status"; }
# What it wrote to standard error is also in its log file.
[ -f "$home/state/OVRANE/ovrane.log" ] || fail "no log file in the XDG state folder"
cmp -s "$work/err" "$home/state/OVRANE/ovrane.log" || { diff "$work/err" "$home/state/OVRANE/ovrane.log" | head; fail "the log differs from standard error"; }
if [ "$mode" = deb ]; then
  python3 "$(dirname "$0")/package_depends.py" "$deb" "$work/root" "$work/maps" || fail "a library the program opens is not a dependency"
fi
echo "ok: $mode"
