#!/usr/bin/env bash
# Installs the Debian packages the project needs. Idempotent: packages that are
# already installed are skipped, and apt is not touched at all when nothing is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache git
  libsqlite3-dev sqlite3 nlohmann-json3-dev libyaml-dev libre2-dev uuid-dev libssl-dev
  libicu-dev libfmt-dev libspdlog-dev libbrotli-dev libcpp-httplib-dev libasio-dev
  libcurl4-openssl-dev libsecret-1-dev libsodium-dev libsimdjson-dev
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  libwebkit2gtk-4.1-dev xvfb xauth imagemagick procps
  gnome-keyring dbus inotify-tools
  chromium
)

# The interface is built with Node.js; machines without it get Debian's.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
