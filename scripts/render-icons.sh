#!/usr/bin/env bash
# Renders the application icon (packaging/icons/corvane.svg) into the PNG
# sizes of the hicolor theme; the PNGs are kept in the repository, so the
# build and the package need no SVG renderer.  Run after changing the SVG.
set -euo pipefail
cd "$(dirname "$0")/../packaging/icons"
if ! command -v rsvg-convert >/dev/null 2>&1; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get install -y -q --no-install-recommends librsvg2-bin
fi
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" corvane.svg -o "corvane-$size.png"
done
