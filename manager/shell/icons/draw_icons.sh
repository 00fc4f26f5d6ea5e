#!/usr/bin/env bash
# Renders the PNG icons from the scalable drawing tarvikserver-manager.svg with rsvg-convert
# (librsvg2-bin): the tray's 22 and 48 pixel icons, in the normal and the highlighted colours,
# and the 64, 128 and 256 pixel icons of the hicolor theme for menus and software centres.
# The symbolic variant is drawn by hand (tarvikserver-manager-symbolic.svg).
#   draw_icons.sh   (writes the PNGs beside this script)
set -euo pipefail
cd "$(dirname "$0")"

drawing=tarvikserver-manager.svg
# The highlight: a blue rack with amber lights instead of a light one with green lights.
highlighted=$(sed -e 's/#eef2f4/#8fd0ff/g' -e 's/#2fbf4a/#ffd43b/g' "$drawing")

for size in 22 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" -o "tarvikserver-manager-$size.png" "$drawing"
done
for size in 22 48; do
    rsvg-convert -w "$size" -h "$size" -o "tarvikserver-manager-selected-$size.png" <<<"$highlighted"
done
