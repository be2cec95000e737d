#!/usr/bin/env bash
# Builds the Debian package: a Release build made for a package manager (the in-app updater off)
# into build-pkg/, then `cpack -G DEB`. The package lands in build-pkg/ as dunmarrow_VERSION_ARCH.deb.
#   scripts/package.sh            (NINJA_JOBS=N limits the parallel compiles)
# Install it with `apt-get install ./build-pkg/dunmarrow_*.deb`, remove it with `apt-get remove dunmarrow`.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh package

if [ -f ui/package.json ]; then
  if [ ! -f ui/node_modules/.package-lock.json ] || [ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]; then
    (cd ui && npm ci --no-audit --no-fund)
  fi
  (cd ui && npm run build)
fi

cmake -S . -B build-pkg -G Ninja -DCMAKE_BUILD_TYPE=Release -DDUNMARROW_SANITIZE=OFF -DDUNMARROW_TSAN=OFF \
  -DDUNMARROW_TESTS=OFF -DDUNMARROW_BENCH=OFF -DDUNMARROW_PACKAGED=ON >/dev/null
if ! ninja -C build-pkg -t query dunmarrow >/dev/null 2>&1; then
  echo "package: WebKitGTK 4.1 was not found, so the window cannot be built; no package made" >&2
  exit 1
fi
ninja -C build-pkg ${NINJA_JOBS:+-j"$NINJA_JOBS"}
rm -f build-pkg/dunmarrow_*.deb
(cd build-pkg && cpack -G DEB)
ls build-pkg/dunmarrow_*.deb
