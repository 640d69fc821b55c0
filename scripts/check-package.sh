#!/usr/bin/env bash
# Builds the package from a Release build and checks it the way a user gets it:
#   scripts/check-package.sh <release-build-dir>
# lintian reports no errors, the desktop entry validates, the file list is the
# packaged layout, and the package unpacked into a fresh root starts on a
# virtual display from there, runs its own backend and shows the sign-in
# screen. The screenshot is left in <build>/package-check/.
set -euo pipefail
build=$(realpath "${1:?usage: check-package.sh <release-build-dir>}")
cache=$build/CMakeCache.txt
[ -f "$cache" ] || { echo "no CMake build in $build" >&2; exit 1; }
grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$cache" || { echo "$build is not a Release build" >&2; exit 1; }
if grep -q '^ZORVS_AUTOMATION:BOOL=ON$' "$cache"; then
  echo "$build compiles in WebDriver automation; a package is made without it" >&2
  exit 1
fi

out=$build/package-check
rm -rf "$out" && mkdir -p "$out"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cmake --build "$build" --target package -j"${ZORVS_PACKAGE_JOBS:-4}"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$cache")
deb=$build/packages/zorvs_${version}_amd64.deb
[ -f "$deb" ] || { echo "no package at $deb" >&2; exit 1; }
echo "== $deb"
dpkg-deb -I "$deb" | sed -n '/Package:/,$p'

# Errors fail; warnings are listed, and each one kept is explained beside the
# packaging rules (cmake/packaging.cmake).
echo "== lintian"
lintian --fail-on error --tag-display-limit 0 "$deb" | tee "$out/lintian.txt" || fail "lintian reports errors"

echo "== the control fields"
depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
for library in libwebkit2gtk-4.1-0 libgtk-3-0 libsoup-3.0-0 libsodium23 libsqlite3-0 libcurl4 libarchive13 libsecp256k1-1; do
  grep -q "\b$library\b" <<<"$depends" || fail "Depends lacks $library: $depends"
done
for program in espeak-ng sox pocketsphinx pocketsphinx-en-us stockfish alsa-utils; do
  grep -q "\b$program\b" <<<"$recommends" || fail "Recommends lacks $program: $recommends"
done

echo "== the file list"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 ($7 == "->" ? " -> " $8 : "") }' | sort >"$out/files.txt"
sort >"$out/expected.txt" <<'EOF'
usr/bin/zorvs -> ../lib/zorvs/zorvs
usr/lib/zorvs/zorvs
usr/lib/zorvs/zorvs-backend/VERSION
usr/lib/zorvs/zorvs-backend/zorvs-backend
usr/lib/zorvs/zorvs-process-hook/libzorvs-not-dumpable.so
usr/lib/zorvs/zorvs-web-extension/libzorvs-web-extension.so
usr/share/applications/zorvs.desktop
usr/share/doc/zorvs/changelog.gz
usr/share/doc/zorvs/copyright
usr/share/icons/hicolor/128x128/apps/zorvs.png
usr/share/icons/hicolor/256x256/apps/zorvs.png
usr/share/icons/hicolor/32x32/apps/zorvs.png
EOF
diff -u "$out/expected.txt" "$out/files.txt" || fail "the package's files are not the packaged layout"

rpm_file=$(ls "$build"/packages/zorvs-"$version"-*.rpm 2>/dev/null | head -n 1 || true)
if [ -n "$rpm_file" ]; then
  echo "== $rpm_file"
  rpm -qpl "$rpm_file" 2>/dev/null | sed 's|^/||' | grep -v -x -e 'usr/lib/zorvs' -e 'usr/lib/zorvs/zorvs-backend' -e 'usr/lib/zorvs/zorvs-web-extension' -e 'usr/lib/zorvs/zorvs-process-hook' \
    -e 'usr/share/doc/zorvs' | sort >"$out/rpm-files.txt"
  sed 's/ -> .*//' "$out/expected.txt" | diff -u - "$out/rpm-files.txt" || fail "the RPM's files are not the packaged layout"
fi

# A fresh root: nothing of the build folder is reachable from it.
root=$out/root
mkdir -p "$root"
dpkg-deb -x "$deb" "$root"

echo "== desktop-file-validate"
desktop-file-validate "$root/usr/share/applications/zorvs.desktop" || fail "the desktop entry does not validate"
for size in 32 128 256; do
  got=$(identify -format '%wx%h' "$root/usr/share/icons/hicolor/${size}x${size}/apps/zorvs.png")
  [ "$got" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $got"
done
backend_version=$("$root/usr/lib/zorvs/zorvs-backend/zorvs-backend" --version)
[ "$backend_version" = "zorvs-backend $(cat "$root/usr/lib/zorvs/zorvs-backend/VERSION")" ] ||
  fail "the backend's VERSION file and its --version ($backend_version) differ"

echo "== the unpacked package on a virtual display"
home=$out/home
mkdir -p "$home/data" "$home/config" "$home/cache" "$home/runtime"
chmod 700 "$home/runtime"
# Xvfb picks a free display itself and writes its number, so a run beside the
# end-to-end suite's displays cannot take one of theirs.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1400x900x24 3>"$out/display" >"$out/xvfb.log" 2>&1 &
xvfb=$!
app=
cleanup() {
  if [ -n "$app" ]; then kill -TERM -- "-$app" 2>/dev/null || true; fi
  kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

# Waits, up to a generous bound that only catches a hang, until a command succeeds.
wait_for() {
  local what=$1 deadline=$((SECONDS + ${WAIT_SECONDS:-90}))
  shift
  until "$@"; do
    if ((SECONDS >= deadline)); then
      fail "timed out waiting for $what"
      return 1
    fi
    sleep 0.2
  done
}
wait_for "the virtual display" grep -q '^[0-9]' "$out/display" || exit 1
display=$(head -n 1 "$out/display")

env -i PATH=/usr/bin:/bin HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" DISPLAY=":$display" \
  NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 LANG=C.UTF-8 \
  setsid "$root/usr/bin/zorvs" >"$out/zorvs.log" 2>&1 &
app=$!

expected_backend=$(realpath "$root/usr/lib/zorvs/zorvs-backend/zorvs-backend")
backend_runs() {
  local child
  for child in $(pgrep -P "$app" || true); do
    [ "$(readlink "/proc/$child/exe" 2>/dev/null)" = "$expected_backend" ] && return 0
  done
  return 1
}
wait_for "the backend started from $expected_backend" backend_runs && echo "the backend runs from $expected_backend"

# The hand-over: the splash window gone, the main window shown.
main_window_only() {
  local shown
  shown=$(DISPLAY=":$display" xdotool search --onlyvisible --name '^Zorvs$' 2>/dev/null | wc -l)
  [ "$shown" -eq 1 ] || return 1
  local id
  id=$(DISPLAY=":$display" xdotool search --onlyvisible --name '^Zorvs$')
  [ "$(DISPLAY=":$display" xdotool getwindowgeometry "$id" | sed -n 's/.*Geometry: //p')" != "700x520" ]
}
wait_for "the main window" main_window_only
# The menu entry names the window's class, so a dock groups the window with it.
wm_class=$(DISPLAY=":$display" xprop -id "$(DISPLAY=":$display" xdotool search --onlyvisible --name '^Zorvs$' | head -n 1)" WM_CLASS)
entry_class=$(sed -n 's/^StartupWMClass=//p' "$root/usr/share/applications/zorvs.desktop")
grep -q "\"$entry_class\"" <<<"$wm_class" || fail "the window's class ($wm_class) is not the entry's $entry_class"

# The page asked the packaged backend whether this is a first run...
asked_backend() { grep -q '^\[check_first_run\] Using sidecar' "$out/zorvs.log"; }
wait_for "the page's first call through the backend" asked_backend

# ...and draws the sign-in card over the backdrop. The backdrop alone, or a
# blank page, has a few hundred colours at most; the card's text, about two thousand.
screenshot=$out/signin.png
drawn() {
  DISPLAY=":$display" import -window root "$screenshot" 2>/dev/null || return 1
  [ "$(identify -format '%k' "$screenshot")" -gt 1000 ]
}
wait_for "the sign-in screen to be drawn" drawn && echo "screenshot: $screenshot"
kill -0 "$app" 2>/dev/null || fail "zorvs ended early (see $out/zorvs.log)"

if ((failures)); then
  echo "$failures check(s) failed; logs in $out" >&2
  exit 1
fi
echo "the package passes its checks"
