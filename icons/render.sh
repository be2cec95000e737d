#!/usr/bin/env bash
# Renders the application icon's PNG sizes from icons/dunmarrow.svg (needs rsvg-convert, Debian's
# librsvg2-bin). The PNGs are kept in the repository, so building never needs the tool.
set -euo pipefail
cd "$(dirname "$0")"
rsvg-convert -w 32 -h 32 dunmarrow.svg -o 32x32.png
rsvg-convert -w 128 -h 128 dunmarrow.svg -o 128x128.png
rsvg-convert -w 256 -h 256 dunmarrow.svg -o 128x128@2x.png
