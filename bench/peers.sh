#!/usr/bin/env bash
# Times dbfcat and its peers on the same generated tables in one run and prints, per table
# size, each tool's wall time, its ratio to the floor (read() in 1 MiB blocks, count the
# deletion flags) and its peak memory. Warm cache: each tool runs once untimed first.
#
#   bench/peers.sh [BUILD_DIR]        (default: build)
#   VELDRIN_PEER_SIZES="10000 1000000"  table sizes in records
#   VELDRIN_PEER_REPEAT=3               timed runs per tool (best counts); tools that take
#                                       longer than 5 s run once
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$(cd "${1:-$root/build}" && pwd)
sizes=${VELDRIN_PEER_SIZES:-"10000 1000000"}
repeat=${VELDRIN_PEER_REPEAT:-3}
python=/usr/bin/python3

gen=$build/bench/gen-table
floor=$build/bench/floor
dbfcat=$build/tools/veldrin-dbfcat
for f in "$gen" "$floor"; do
  [ -x "$f" ] || { echo "peers: $f is missing; build the bench targets first" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "peers: /usr/bin/time is missing (package time)" >&2; exit 1; }

tools=(dbfcat floor shapelib dbfdump ogr2ogr dbfread python-dbf)

# Sets cmd to the command line of tool $1 on table $2, or returns 1 when the tool is missing.
command_for() {
  case $1 in
    dbfcat) [ -x "$dbfcat" ] && cmd=("$dbfcat" --format=csv "$2") ;;
    floor) cmd=("$floor" "$2") ;;
    shapelib) [ -x "$build/bench/shapelib-csv" ] && cmd=("$build/bench/shapelib-csv" "$2") ;;
    dbfdump) command -v dbfdump >/dev/null && cmd=(dbfdump "$2") ;;
    ogr2ogr) command -v ogr2ogr >/dev/null && cmd=(ogr2ogr -f CSV /vsistdout/ "$2") ;;
    dbfread) $python -c 'import dbfread' 2>/dev/null && cmd=($python "$here/peer-csv.py" dbfread "$2") ;;
    python-dbf) $python -c 'import dbf' 2>/dev/null && cmd=($python "$here/peer-csv.py" dbf "$2") ;;
  esac
}

now() { date +%s%N; }
megabytes() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f", b / 1e6 }'; }
mem=$(mktemp)
trap 'rm -f "$mem"' EXIT

echo "# dbfcat and peers, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "$(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
     "$(free -g | awk '/^Mem:/ {print $2}') GB memory, table folder on" \
     "$(df --output=source "${TMPDIR:-/tmp}" | tail -1)"

for n in $sizes; do
  table=$("$gen" --cached "$n")
  cat "$table" "${table%.dbf}.dbt" >/dev/null  # into the page cache
  echo
  echo "## $n records ($(megabytes "$table") MB table, $(megabytes "${table%.dbf}.dbt") MB memo file)"
  echo
  echo "| tool | wall s | × floor | peak MB | CSV MB |"
  echo "|---|---:|---:|---:|---:|"
  declare -A wall=() peak=() csv=() skipped=()
  for tool in "${tools[@]}"; do
    cmd=()
    if ! command_for "$tool" "$table"; then
      skipped[$tool]="skipped: not $(case $tool in dbfcat) echo built ;; shapelib) echo "built (libshp-dev)" ;; *) echo installed ;; esac)"
      continue
    fi
    start=$(now)
    if ! csv[$tool]=$("${cmd[@]}" 2>/dev/null | wc -c); then
      skipped[$tool]="failed: ${cmd[*]}"
      continue
    fi
    runs=$repeat
    [ $(( $(now) - start )) -gt 5000000000 ] && runs=1
    for ((i = 0; i < runs; i++)); do
      start=$(now)
      /usr/bin/time -f %M -o "$mem" "${cmd[@]}" >/dev/null 2>&1
      ns=$(( $(now) - start ))
      kb=$(tail -1 "$mem")
      [ -n "${wall[$tool]:-}" ] && [ "${wall[$tool]}" -le "$ns" ] || wall[$tool]=$ns
      [ "${peak[$tool]:-0}" -ge "$kb" ] || peak[$tool]=$kb
    done
  done
  for tool in "${tools[@]}"; do
    if [ -n "${skipped[$tool]:-}" ]; then
      echo "| $tool | ${skipped[$tool]} | | | |"
    else
      awk -v t="$tool" -v ns="${wall[$tool]}" -v f="${wall[floor]}" -v kb="${peak[$tool]}" \
          -v b="${csv[$tool]}" 'BEGIN {
        printf "| %s | %.3f | %.1f | %.1f | %.1f |\n", t, ns / 1e9, ns / f, kb / 1024, b / 1048576 }'
    fi
  done
  unset wall peak csv skipped
done
