#!/usr/bin/env bash
# End to end: the real program under a private Xvfb server.
#   veldrin_e2e.sh PROGRAM EXAMPLES_DIR
# 1. Started with a table's path, the window carries the title for that path and its grid
#    shows rows (dark text pixels where an empty grid has none).
# 2. Started with a missing file, the report box (captioned with the application title)
#    comes first with no browser window on screen; after OK the window appears with the
#    path in its title and an empty grid.
# Exits 77 (skipped) when Xvfb, xdotool or ImageMagick are missing.
set -euo pipefail
program=$1
examples=$2
for tool in Xvfb xdotool xwininfo import convert; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
display=:$(( 500 + RANDOM % 400 ))
Xvfb "$display" -screen 0 1024x768x24 -dpi 96 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
app=
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY=$display QT_QPA_PLATFORM=xcb
for _ in $(seq 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done

fail() { echo "FAIL: $*"; exit 1; }

# The id of the visible window with exactly this title, waiting up to 10 s.
wait_window() {
  local title=$1 id
  for _ in $(seq 100); do
    for id in $(xdotool search --onlyvisible --name "" 2>/dev/null); do
      [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$title" ] && { echo "$id"; return 0; }
    done
    sleep 0.1
  done
  return 1
}

visible_browser_windows() {
  local id n=0
  for id in $(xdotool search --onlyvisible --name "VELDRIN DBF Browser" 2>/dev/null); do n=$((n + 1)); done
  echo "$n"
}

# Share of dark pixels in the grid's cells below the title row (per mille).
dark_cells() {
  local id=$1 png="$work/shot-$1.png"
  sleep 0.5
  import -window "$id" "$png"
  convert "$png" -crop 360x150+20+70 +repage -colorspace Gray -threshold 50% -negate \
    -format '%[fx:int(mean*1000)]' info:
}

start() {
  "$program" "$@" >"$work/out.txt" 2>&1 &
  app=$!
}

stop() {
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  app=
}

cp "$examples/kunden.dbf" "$examples/kunden.dbt" "$work/"

# 1. A table that opens.
start "$work/kunden.dbf"
window=$(wait_window "VELDRIN DBF Browser  ($work/kunden.dbf)") || fail "no window titled for $work/kunden.dbf"
with_rows=$(dark_cells "$window")
stop

# 2. A missing file: the report first, then the window.
start "$work/fehlt.dbf"
box=$(wait_window "veldrin") || fail "no report box captioned with the application title"
[ "$(visible_browser_windows)" -eq 0 ] || fail "the browser window appeared before the report"
xdotool windowfocus --sync "$box" key Return
window=$(wait_window "VELDRIN DBF Browser  ($work/fehlt.dbf)") || fail "no window after the report"
empty=$(dark_cells "$window")
stop

echo "dark cell pixels: with the table $with_rows, without $empty (per mille)"
[ "$with_rows" -gt $((empty + 20)) ] || fail "the grid shows no rows for the open table"
[ "$empty" -lt 20 ] || fail "the grid is not empty after the failed open"
echo "PASS"
