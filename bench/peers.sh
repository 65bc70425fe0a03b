#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times dbfcat against its floor in each setting users meet, and against its peers, on the
# same generated tables in one run: wall time, the ratio to the floor measured beside it, peak
# memory. Warm cache: each command runs once untimed first; dbfcat and its floor take turns.
#
#   bench/peers.sh [BUILD_DIR]          (default: build)
#   VELDRIN_SETTING_SIZES="1000000 5000000"   table sizes of the settings, in records
#   VELDRIN_PEER_SIZES="10000 1000000"        table sizes of the peer comparison ("" skips it)
#   VELDRIN_PEER_REPEAT=3                     timed runs per command (best counts); commands
#                                             that take longer than 5 s run once
#   VELDRIN_PEER_OUT=DIR                      folder of the CSV files the file setting writes
#                                             (default: the table folder)
#
# Settings: all cores the process may use, output to /dev/null (floor: bench/floor, read()
# the table in 1 MiB blocks), into a file (floor: cat of the same CSV into a file) and into
# a pipe (floor: the same CSV through the same pipe); two cores (taskset -c 0-1, both run so);
# one thread; the table read as GBK (a page iconv converts) on all cores; tables with a memo
# on every record (floor: bench/floor reading the memo file too).
# With valgrind installed, the instructions per record of one thread too (immune to load).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$(cd "${1:-$root/build}" && pwd)
setting_sizes=${VELDRIN_SETTING_SIZES-"1000000 5000000"}
peer_sizes=${VELDRIN_PEER_SIZES-"10000 1000000"}
repeat=${VELDRIN_PEER_REPEAT:-3}
python=/usr/bin/python3

gen=$build/bench/gen-table
floor=$build/bench/floor
dbfcat=$build/tools/veldrin-dbfcat
for f in "$gen" "$floor" "$dbfcat"; do
  [ -x "$f" ] || { echo "peers: $f is missing; build dbfcat and the bench targets first" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "peers: /usr/bin/time is missing (package time)" >&2; exit 1; }

now() { date +%s%N; }
megabytes() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f", b / 1e6 }'; }
mem=$(mktemp)
scratch=
trap 'rm -f "$mem" ${scratch:+"$scratch"/peers-*.csv}; [ -z "$scratch" ] || rmdir "$scratch"' EXIT

# Runs the shell command $1 once; sets t (wall time, ns), k (peak memory, KB) and c (user and
# system CPU time, ms). Returns 1 when it fails.
run_timed() {
  local start
  start=$(now)
  /usr/bin/time -f '%M %U %S' -o "$mem" bash -c "$1" >/dev/null 2>&1 || return 1
  t=$(( $(now) - start ))
  read -r k c < <(tail -1 "$mem" | awk '{ printf "%d %d\n", $1, ($2 + $3) * 1000 }')
}

# Runs the shell command $1 once untimed, then timed; sets ns (best wall time) and kb (largest
# peak memory). Returns 1 when the command fails.
measure() {
  local start runs i
  ns= kb=0
  start=$(now)
  bash -c "$1" >/dev/null 2>&1 || return 1
  runs=$repeat
  [ $(( $(now) - start )) -gt 5000000000 ] && runs=1
  for ((i = 0; i < runs; i++)); do
    run_timed "$1" || return 1
    [ -n "$ns" ] && [ "$ns" -le "$t" ] || ns=$t
    [ "$kb" -ge "$k" ] || kb=$k
  done
}

# Times dbfcat's command $2 and its floor $3, each once untimed and then in turn, and prints
# a table row for setting $1 (target $4: the most × floor allowed). The CPU times (the best
# of the runs) show what a loaded machine does not: the work itself.
setting() {
  local best_cat= best_floor= cpu_cat= cpu_floor= peak=0 r
  if ! bash -c "$2" >/dev/null 2>&1 || ! bash -c "$3" >/dev/null 2>&1; then
    echo "| $1 | failed | | | | | | |"
    return
  fi
  for ((r = 0; r < repeat; r++)); do
    run_timed "$2" || { echo "| $1 | failed: $2 | | | | | | |"; return; }
    [ -n "$best_cat" ] && [ "$best_cat" -le "$t" ] || best_cat=$t
    [ -n "$cpu_cat" ] && [ "$cpu_cat" -le "$c" ] || cpu_cat=$c
    [ "$peak" -ge "$k" ] || peak=$k
    run_timed "$3" || { echo "| $1 | floor failed: $3 | | | | | | |"; return; }
    [ -n "$best_floor" ] && [ "$best_floor" -le "$t" ] || best_floor=$t
    [ -n "$cpu_floor" ] && [ "$cpu_floor" -le "$c" ] || cpu_floor=$c
  done
  awk -v s="$1" -v c="$best_cat" -v f="$best_floor" -v kb="$peak" -v target="$4" \
      -v cc="$cpu_cat" -v cf="$cpu_floor" 'BEGIN {
    r = c / f
    printf "| %s | %.3f | %.3f | %.1f | ≤ %s %s | %.2f | %.2f | %.1f |\n", s, c / 1e9, f / 1e9, r,
           target, (r <= target ? "met" : "missed"), cc / 1000, cf / 1000, kb / 1024 }'
}

q() { printf '%q' "$1"; }

echo "# dbfcat, its floor and its peers, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "$(nproc --all) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
     "$(free -g | awk '/^Mem:/ {print $2}') GB memory, table folder on" \
     "$(df --output=source "${TMPDIR:-/tmp}" | tail -1); $(nproc) of them usable here;" \
     "load average at the start $(cut -d' ' -f1-3 /proc/loadavg)"

if [ -n "$setting_sizes" ]; then
  scratch=$(mktemp -d "${VELDRIN_PEER_OUT:-$(dirname "$("$gen" --cached 1000)")}/peers-XXXXXX")
  csv=$scratch/peers-table.csv
  copy=$scratch/peers-copy.csv
  echo
  echo "## Settings"
  echo
  echo "CSV files written into $(df --output=source,fstype "$scratch" | tail -1 | tr -s ' ')."
  echo
  echo "| setting | dbfcat s | floor s | × floor | target | dbfcat CPU s | floor CPU s | dbfcat peak MB |"
  echo "|---|---:|---:|---:|---|---:|---:|---:|"
  for n in $setting_sizes; do
    table=$("$gen" --cached "$n")
    tq=$(q "$table")
    "$dbfcat" "$table" >"$csv"
    setting "$n records, all cores, /dev/null" "$(q "$dbfcat") $tq >/dev/null" "$(q "$floor") $tq" 2
    setting "$n records read as GBK (iconv), all cores, /dev/null" \
            "$(q "$dbfcat") --codepage=GBK $tq >/dev/null" "$(q "$floor") $tq" 2
    setting "$n records, all cores, into a file" "$(q "$dbfcat") $tq >$(q "$copy")" \
            "cat $(q "$csv") >$(q "$copy")" 2
    setting "$n records, all cores, into a pipe" "$(q "$dbfcat") $tq | cat >/dev/null" \
            "cat $(q "$csv") | cat >/dev/null" 2
    setting "$n records, 2 cores" "taskset -c 0-1 $(q "$dbfcat") $tq >/dev/null" \
            "taskset -c 0-1 $(q "$floor") $tq" 5
    setting "$n records, one thread" "$(q "$dbfcat") --threads=1 $tq >/dev/null" "$(q "$floor") $tq" 8
    rm -f "$copy"
  done
  rm -f "$csv"
  # A memo on every record: 2 558 bytes (5 memo blocks), 16 382 bytes (32 blocks).
  for memo in "100000 2558" "40000 16382"; do
    set -- $memo
    table=$("$gen" --memo-percent=100 --memo-bytes="$2" --cached "$1")
    tq=$(q "$table")
    setting "$1 records, memo of $2 bytes on each, $(megabytes "${table%.dbf}.dbt") MB memo file" \
            "$(q "$dbfcat") $tq >/dev/null" "$(q "$floor") $tq $(q "${table%.dbf}.dbt")" 2.5
  done
  echo
  echo "Peak memory target on the memo tables: 64 MB plus the largest memo (under 0.1 MB here)."
  # The one-thread work in instructions, which the load of other programs does not change.
  if command -v valgrind >/dev/null; then
    table=$("$gen" --cached 100000)
    refs=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$dbfcat" --threads=1 "$table" \
             2>&1 >/dev/null | sed -n 's/.*refs: *//p' | tr -d ,)
    echo
    echo "Instructions per record, one thread, 100000 records (callgrind): $(( refs / 100000 ))"
  fi
fi

tools=(dbfcat floor shapelib dbfdump ogr2ogr dbfread python-dbf)

# Sets cmd to the command line of tool $1 on table $2, or returns 1 when the tool is missing.
command_for() {
  case $1 in
    dbfcat) cmd="$(q "$dbfcat") --format=csv $(q "$2")" ;;
    floor) cmd="$(q "$floor") $(q "$2")" ;;
    shapelib) [ -x "$build/bench/shapelib-csv" ] && cmd="$(q "$build/bench/shapelib-csv") $(q "$2")" ;;
    dbfdump) command -v dbfdump >/dev/null && cmd="dbfdump $(q "$2")" ;;
    ogr2ogr) command -v ogr2ogr >/dev/null && cmd="ogr2ogr -f CSV /vsistdout/ $(q "$2")" ;;
    dbfread) $python -c 'import dbfread' 2>/dev/null && cmd="$python $(q "$here/peer-csv.py") dbfread $(q "$2")" ;;
    python-dbf) $python -c 'import dbf' 2>/dev/null && cmd="$python $(q "$here/peer-csv.py") dbf $(q "$2")" ;;
  esac
}

for n in $peer_sizes; do
  table=$("$gen" --cached "$n")
  cat "$table" "${table%.dbf}.dbt" >/dev/null  # into the page cache
  echo
  echo "## Peers, $n records ($(megabytes "$table") MB table, $(megabytes "${table%.dbf}.dbt") MB memo file)"
  echo
  echo "| tool | wall s | × floor | peak MB | CSV MB |"
  echo "|---|---:|---:|---:|---:|"
  declare -A wall=() peak=() size=() skipped=()
  for tool in "${tools[@]}"; do
    cmd=
    if ! command_for "$tool" "$table"; then
      skipped[$tool]="skipped: not $(case $tool in shapelib) echo "built (libshp-dev)" ;; *) echo installed ;; esac)"
      continue
    fi
    if ! size[$tool]=$(bash -c "$cmd" 2>/dev/null | wc -c) || ! measure "$cmd"; then
      skipped[$tool]="failed: $cmd"
      continue
    fi
    wall[$tool]=$ns
    peak[$tool]=$kb
  done
  for tool in "${tools[@]}"; do
    if [ -n "${skipped[$tool]:-}" ]; then
      echo "| $tool | ${skipped[$tool]} | | | |"
    else
      awk -v t="$tool" -v ns="${wall[$tool]}" -v f="${wall[floor]}" -v kb="${peak[$tool]}" \
          -v b="${size[$tool]}" 'BEGIN {
        printf "| %s | %.3f | %.1f | %.1f | %.1f |\n", t, ns / 1e9, ns / f, kb / 1024, b / 1048576 }'
    fi
  done
  unset wall peak size skipped
done
