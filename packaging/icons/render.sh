#!/bin/sh
# SPDX-License-Identifier: MIT
# Renders the hicolor PNGs from veldrin.svg. The PNGs are committed; run this after
# changing the SVG (needs rsvg-convert from librsvg2-bin).
set -eu
cd "$(dirname "$0")"
for size in 16 32 48 64 128 256; do
  rsvg-convert --width "$size" --height "$size" --output "veldrin-$size.png" veldrin.svg
done
