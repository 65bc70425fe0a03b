#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# End to end: the real program under a private Xvfb server.
#   veldrin_e2e.sh PROGRAM EXAMPLES_DIR
# 1. Started with a table's path, the window carries the title for that path and its grid
#    shows rows (dark text pixels where an empty grid has none).
# 2. Started with a missing file, the report box (captioned with the application title)
#    comes first with no browser window on screen; after OK the window appears with the
#    path in its title and an empty grid.
# On a failure prints the program's output. Exits 77 (skipped) when Xvfb, xdotool or
# ImageMagick are missing.
set -euo pipefail
program=$1
examples=$2
for tool in Xvfb xdotool import convert; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
xvfb=
app=
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  # Wait for the server to go: a dying one could still hold a display the next run picks.
  [ -n "$xvfb" ] && { kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; } || true
  rm -rf "$work"
}
trap cleanup EXIT

# True while the process lives (a zombie counts as dead).
alive() {
  local state
  state=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

# Every failure says what the program printed (a sanitizer's report goes there) and how it ended.
fail() {
  echo "FAIL: $*"
  if [ -n "$app" ]; then
    if alive "$app"; then
      echo "the program is still running"
    else
      local status=0
      wait "$app" 2>/dev/null || status=$?
      echo "the program ended with status $status"
    fi
    app=
  fi
  [ -s "$work/out.txt" ] && { echo "--- program output:"; cat "$work/out.txt"; }
  [ -s "$work/xvfb.txt" ] && { echo "--- Xvfb output:"; cat "$work/xvfb.txt"; }
  exit 1
}

# Xvfb picks a free display itself and writes its number once it accepts clients. -noreset:
# by default the server resets when its last client leaves, and a program connecting during
# that reset (the second start below, right after the first one ended) is refused and aborts.
Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -dpi 96 -nolisten tcp 3>"$work/display" >"$work/xvfb.txt" 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  grep -q . "$work/display" 2>/dev/null && break
  alive "$xvfb" || break
  sleep 0.1
done
number=$(head -n1 "$work/display" 2>/dev/null || true)
[[ "$number" =~ ^[0-9]+$ ]] || fail "Xvfb did not start"
export DISPLAY=:$number QT_QPA_PLATFORM=xcb

# The id of the visible window with exactly this title, waiting up to 10 s; gives up at once
# when the program has ended.
wait_window() {
  local title=$1 id
  for _ in $(seq 100); do
    for id in $(xdotool search --onlyvisible --name "" 2>/dev/null); do
      [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$title" ] && { echo "$id"; return 0; }
    done
    alive "$app" || return 1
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
