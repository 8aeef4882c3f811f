#!/usr/bin/env bash
# Makes the README's GIS picture from the current code on the bundled example: a seeded search on a raster
# of 4-degree pixels (-c 90, so that pixels show at this scale), ev.gis into a GeoPackage, then the root's
# range of the first reconstruction read back from that file with GDAL's own tools (gdal_rasterize) and
# drawn over the world image, with the records.
set -euo pipefail
cd "$(dirname "$0")/.."
ranmor=$PWD/build/cli/ranmor
[ -x "$ranmor" ] || bash scripts/build.sh >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp example/records.tab example/trees.tab example/world.jpg "$work"
out=$PWD/doc/pictures
mkdir -p "$out"
# The window drawn: longitudes -80 to 180, latitudes -60 to 0, at the world image's 4 pixels per degree.
west=-80 east=180 south=-60 north=0 ppd=4
w=$(( (east - west) * ppd )) h=$(( (north - south) * ppd ))
(
  cd "$work"
  "$ranmor" ev.flip --seed 1 -r 20 -c 90 -o recs.tab
  first=$(awk -F'\t' 'NR == 2 { print $2; exit }' recs.tab)
  "$ranmor" ev.gis -c 90 -i recs.tab -o ranges.gpkg
  ogrinfo -q ranges.gpkg ranges -where "reconstruction = '$first' AND node = '0'" | grep -E '^ +[a-z_]+ \(' >root.txt
  # The range and the records as masks of the window, rasterized from the GeoPackage.
  gdal_rasterize -q -l ranges -where "reconstruction = '$first' AND node = '0'" -burn 255 -ot Byte \
    -te $west $south $east $north -ts $w $h ranges.gpkg range.tif
  gdal_rasterize -q -l records -burn 255 -ot Byte -te $west $south $east $north -ts $w $h ranges.gpkg recs.tif
  gdal_translate -q -of PNG range.tif range.png
  gdal_translate -q -of PNG recs.tif recs.png
  # The window of the world image; the range in translucent orange with a darker edge; records as dots.
  x0=$(( (west + 180) * ppd )) y0=$(( (90 - north) * ppd ))
  convert world.jpg -crop ${w}x${h}+${x0}+${y0} +repage base.png
  convert range.png -morphology EdgeIn Square:1 edge.png
  convert recs.png -morphology Dilate Disk:1 dots.png
  convert base.png \
    \( -size ${w}x${h} xc:'#ff8c00' range.png -alpha off -compose CopyOpacity -composite -channel A -evaluate multiply 0.55 +channel \) \
    -compose Over -composite \
    \( -size ${w}x${h} xc:'#8b1a00' edge.png -alpha off -compose CopyOpacity -composite \) -compose Over -composite \
    \( -size ${w}x${h} xc:white dots.png -alpha off -compose CopyOpacity -composite \) -compose Over -composite \
    -depth 8 "$out/gis-root.png"
  echo "reconstruction $first, root:"
  cat root.txt
)
ls -l "$out/gis-root.png"
