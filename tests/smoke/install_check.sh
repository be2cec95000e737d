#!/usr/bin/env bash
# `cmake --install` into a throwaway prefix: the executables, the desktop entry, the icons and the
# AppStream metainfo land where a Linux desktop looks for them and pass their validators; the
# installed window answers --help and --version without a display, and the installed harness
# serves from there.
#
#   install_check.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
root=$(mktemp -d)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$root"' EXIT
prefix="$root/prefix"
fail() { echo "install: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$root/install.log" || { cat "$root/install.log"; fail "cmake --install failed"; }

id=com.fenwoldry.vellomar
for f in bin/dunmarrow bin/dunmarrow-harness bin/dunmarrow-harness-serve; do
  [ -x "$prefix/$f" ] || fail "$f is missing"
done
desktop="$prefix/share/applications/$id.desktop"
metainfo="$prefix/share/metainfo/$id.metainfo.xml"
[ -f "$desktop" ] || fail "no desktop entry"
[ -f "$metainfo" ] || fail "no metainfo"
for size in 32 128 256; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png"
  [ -f "$png" ] || fail "no ${size} px icon"
  [ "$(identify -format '%wx%h' "$png")" = "${size}x${size}" ] || fail "the ${size} px icon has another size"
done
grep -q "<svg" "$prefix/share/icons/hicolor/scalable/apps/$id.svg" || fail "no scalable icon"

grep -qx "StartupWMClass=dunmarrow" "$desktop" || fail "the desktop entry names no StartupWMClass=dunmarrow"
grep -qx "Name=Dunmarrow" "$desktop" || fail "the desktop entry names no product"
grep -qx "Icon=$id" "$desktop" || fail "the desktop entry names another icon"
desktop-file-validate "$desktop" || fail "desktop-file-validate refused the desktop entry"
appstreamcli validate --no-net --explain "$metainfo" || fail "appstreamcli refused the metainfo"

# The command line answers before any window: no display at all.
nodisplay=(env -u DISPLAY -u WAYLAND_DISPLAY)
out=$("${nodisplay[@]}" "$prefix/bin/dunmarrow" --version) || fail "--version failed"
[ "$out" = "Dunmarrow 2.1.0" ] || fail "--version said: $out"
out=$("${nodisplay[@]}" "$prefix/bin/dunmarrow" --help) || fail "--help failed"
[[ "$out" == "usage: dunmarrow "* ]] || fail "--help said: $out"
for bad in --bogus "--help extra" "-x"; do
  set +e
  # shellcheck disable=SC2086
  err=$("${nodisplay[@]}" "$prefix/bin/dunmarrow" $bad 2>&1 >/dev/null)
  status=$?
  set -e
  [ "$status" = 2 ] || fail "'$bad' exited with $status"
  [[ "$err" == *"unknown option"*"usage: dunmarrow "* ]] || fail "'$bad' said: $err"
done

# The installed harness finds its serve executable beside it; the first line is the address.
mkdir -p "$root/home"
HOME="$root/home" XDG_DATA_HOME="$root/data" "$prefix/bin/dunmarrow-harness" serve --port 0 >"$root/serve.out" 2>&1 &
server=$!
for _ in $(seq 100); do [ -s "$root/serve.out" ] && break; sleep 0.1; done
head -1 "$root/serve.out" | grep -Eq '^serving http://127\.0\.0\.1:[0-9]+/\?token=[0-9a-f]+$' ||
  fail "serve's first line: $(head -1 "$root/serve.out")"
echo "install: passed"
