#!/usr/bin/env bash
# Installs the Debian packages the project needs. Idempotent: packages that are
# already installed are skipped, and apt is not touched at all when nothing is missing.
#   scripts/setup.sh [run|package|test]
# `run` installs what building and running the application needs; `package` adds what making the
# Debian package needs; `test` (the default) adds what the tests, the benchmarks and the packaging
# checks need.
set -euo pipefail

set_name=${1:-test}
case "$set_name" in
  run | package | test) ;;
  *) echo "usage: scripts/setup.sh [run|package|test]" >&2; exit 2 ;;
esac

# Building and running the window, the harness and the interface.
run_packages=(
  build-essential cmake ninja-build pkg-config ccache git
  libsqlite3-dev nlohmann-json3-dev libyaml-dev libre2-dev uuid-dev libssl-dev
  libicu-dev libfmt-dev libspdlog-dev libbrotli-dev libcpp-httplib-dev libasio-dev
  libcurl4-openssl-dev libsecret-1-dev libsodium-dev libsimdjson-dev zlib1g-dev
  libwebkit2gtk-4.1-dev
)
# The Debian package: cpack finds the libraries the executables link with through
# dpkg-shlibdeps, which needs `file` to tell executables apart.
package_packages=(dpkg-dev file)
# Tests, benchmarks and packaging checks: test libraries, clang for the fuzz targets and clang-tidy,
# a display server and window manager for the window tests, strace for the trace of the file
# calls, a private keyring, the browser of the interface tests, and the
# validators of the desktop entry and the AppStream metainfo.
test_packages=(
  sqlite3 libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev clang-tidy
  xvfb xauth x11-utils openbox imagemagick procps strace python3
  gnome-keyring dbus inotify-tools
  chromium
  desktop-file-utils appstream
)

packages=("${run_packages[@]}")
[ "$set_name" != run ] && packages+=("${package_packages[@]}")
[ "$set_name" = test ] && packages+=("${test_packages[@]}")

# The interface is built with Node.js; machines without it get Debian's.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present ($set_name)"
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
