#!/usr/bin/env bash
# Starts the real program offscreen on each generated table size and reports the time from
# process start to the first painted rows of the grid, cold cache (when allowed) and warm,
# and the program's peak memory.
#
#   bench/startup.sh [BUILD_DIR]            (default: build; needs app/veldrin and bench/gen-table)
#   VELDRIN_STARTUP_SIZES="10000 1000000 5000000 7000000"   (7 M records = a 1 GB table)
#   VELDRIN_STARTUP_REPEAT=5                warm runs per size (the median counts)
#
# The program tells when it first painted rows (app/FirstPaintReport): with
# VELDRIN_REPORT_FIRST_PAINT=1 it prints "first-paint-at <seconds since the epoch>" to stderr
# once, and with VELDRIN_QUIT_AFTER_FIRST_PAINT=1 it quits right after. The time counts from
# the moment this script starts the program, loading of the program and Qt included.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$(cd "${1:-$root/build}" && pwd)
sizes=${VELDRIN_STARTUP_SIZES:-"10000 1000000 5000000 7000000"}
repeat=${VELDRIN_STARTUP_REPEAT:-5}
app=$build/app/veldrin
gen=$build/bench/gen-table
for f in "$app" "$gen"; do
  [ -x "$f" ] || { echo "startup: $f is missing; build it first" >&2; exit 1; }
done

cold=yes
if ! { sync && echo 3 >/proc/sys/vm/drop_caches; } 2>/dev/null; then
  cold=
fi

out=$(mktemp)
mem=$(mktemp)
trap 'rm -f "$out" "$mem"' EXIT

# Runs the program once on $1; sets paint_ms and peak_kb.
run_once() {
  local started=$EPOCHREALTIME
  QT_QPA_PLATFORM=offscreen VELDRIN_REPORT_FIRST_PAINT=1 VELDRIN_QUIT_AFTER_FIRST_PAINT=1 \
    /usr/bin/time -f %M -o "$mem" timeout 60 "$app" "$1" >/dev/null 2>"$out" || true
  paint_ms=$(sed -n 's/^first-paint-at \([0-9.]*\).*/\1/p' "$out" | head -1)
  peak_kb=$(tail -1 "$mem")
  [ -z "$paint_ms" ] || paint_ms=$(awk -v a="$paint_ms" -v s="$started" 'BEGIN { printf "%.0f", (a - s) * 1000 }')
  if [ -z "$paint_ms" ]; then
    echo "startup: no first-paint line from $app $1:" >&2
    cat "$out" >&2
    exit 1
  fi
}

echo "# Time to the first painted rows, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "$(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
     "$(free -g | awk '/^Mem:/ {print $2}') GB memory, table folder on" \
     "$(df --output=source "${TMPDIR:-/tmp}" | tail -1); cold cache: ${cold:-not allowed here, skipped}"
echo
echo "| records | table MB | cold first paint ms | warm first paint ms (median of $repeat) | peak MB | peak ÷ first row’s peak |"
echo "|---:|---:|---:|---:|---:|---:|"
base_kb=
for n in $sizes; do
  table=$("$gen" --cached "$n")
  cold_ms=—
  if [ -n "$cold" ]; then
    sync && echo 3 >/proc/sys/vm/drop_caches
    run_once "$table"
    cold_ms=$paint_ms
  fi
  warm=()
  peak=0
  for ((i = 0; i < repeat; i++)); do
    run_once "$table"
    warm+=("$paint_ms")
    [ "$peak_kb" -gt "$peak" ] && peak=$peak_kb
  done
  median=$(printf '%s\n' "${warm[@]}" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')
  [ -n "$base_kb" ] || base_kb=$peak
  awk -v n="$n" -v bytes="$(stat -c %s "$table")" -v c="$cold_ms" -v w="$median" -v kb="$peak" \
      -v base="$base_kb" 'BEGIN {
    printf "| %d | %.0f | %s | %s | %.1f | %.2f |\n", n, bytes / 1e6, c, w, kb / 1024, kb / base }'
done
