#!/usr/bin/env bash
# Redraws the tray icons (22 by 22, and 48 by 48 for wide trays; the normal 48 is the desktop icon) with ImageMagick: a server
# rack of two units with status lights, light fill and dark outline so that it reads on dark and
# light panels alike. Drawn at 8 times the size, then scaled down for smooth edges.
#   draw_icons.sh   (writes the PNGs beside this script)
set -euo pipefail
cd "$(dirname "$0")"

# draw FILL LIGHT OUT SIZE
draw() {
    local fill=$1 light=$2 out=$3 size=$4
    convert -size 176x176 xc:none \
        -fill "$fill" -stroke '#1c2529' -strokewidth 12 \
        -draw 'roundrectangle 26,14 150,162 18,18' \
        -stroke '#1c2529' -strokewidth 10 -draw 'line 30,88 146,88' \
        -fill "$light" -stroke '#1c2529' -strokewidth 6 \
        -draw 'circle 54,51 54,64' -draw 'circle 54,125 54,138' \
        -fill none -stroke '#1c2529' -strokewidth 10 \
        -draw 'line 84,51 126,51' -draw 'line 84,125 126,125' \
        -resize "${size}x${size}" -define png:color-type=6 "PNG32:$out"
}

draw '#eef2f4' '#2fbf4a' tarvikserver-manager-22.png 22
draw '#8fd0ff' '#ffd43b' tarvikserver-manager-selected-22.png 22
draw '#eef2f4' '#2fbf4a' tarvikserver-manager-48.png 48
draw '#8fd0ff' '#ffd43b' tarvikserver-manager-selected-48.png 48
