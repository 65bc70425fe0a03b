#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Starts the real program offscreen on each generated table size and reports the time from
# process start to the first painted rows of the grid, cold cache (when allowed) and warm,
# beside the same for a bare Qt program (bench/bare-qt: one window with a QTableView of a few
# rows), the floor, run in turn with it; and the program's peak memory. Then the same for a
# table of one-line memos of 1 MB on every record beside the same table without memos, and a
# table that declares no code page (its language driver byte cleared) beside the same table
# declaring it, and a table with five Clipper indexes beside it (the one bench-indexed-post
# builds) beside the same table without them.
#
#   bench/startup.sh [BUILD_DIR]            (default: build; needs app/veldrin, bench/gen-table
#                                           and bench/bare-qt)
#   VELDRIN_STARTUP_SIZES="10000 1000000 5000000 7000000"   (7 M records = a 1 GB table)
#   VELDRIN_STARTUP_REPEAT=31               warm runs per size (the median counts)
#   VELDRIN_STARTUP_COLD_REPEAT=7           cold runs per size (the median counts)
#   VELDRIN_STARTUP_MEMO_RECORDS=200        records of the memo tables ("" skips them)
#   VELDRIN_STARTUP_UNDECLARED_RECORDS=10000  records of the table without a code page ("" skips)
#   VELDRIN_STARTUP_INDEXED_RECORDS=1000000   records of the indexed table ("" skips; needs
#                                           bench/bench-indexed-post)
#
# The program tells when it first painted rows (app/FirstPaintReport): with
# VELDRIN_REPORT_FIRST_PAINT=1 it prints "first-paint-at <seconds since the epoch>" to stderr
# once, and with VELDRIN_QUIT_AFTER_FIRST_PAINT=1 it quits right after. The time counts from
# the moment this script starts the program, loading of the program and Qt included.
#
# Cold runs: drop_caches keeps the pages that a running process has mapped, so while another
# Qt program runs (a test, another developer's build) Qt's libraries stay cached and a "cold"
# run reads half of what it should. Each cold run therefore drops the cache until none of
# Qt's libraries is resident (fincore; up to 5 s), and a run where that failed is left out
# and counted. What a cold run read from disk (/usr/bin/time %I) is printed beside its time:
# unlike the time, which follows the disk and its host, it changes only with what is read.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$(cd "${1:-$root/build}" && pwd)
sizes=${VELDRIN_STARTUP_SIZES:-"10000 1000000 5000000 7000000"}
repeat=${VELDRIN_STARTUP_REPEAT:-31}
cold_repeat=${VELDRIN_STARTUP_COLD_REPEAT:-7}
memo_records=${VELDRIN_STARTUP_MEMO_RECORDS-200}
undeclared_records=${VELDRIN_STARTUP_UNDECLARED_RECORDS-10000}
indexed_records=${VELDRIN_STARTUP_INDEXED_RECORDS-1000000}
app=$build/app/veldrin
gen=$build/bench/gen-table
bare=$build/bench/bare-qt
for f in "$app" "$gen" "$bare"; do
  [ -x "$f" ] || { echo "startup: $f is missing; build it first" >&2; exit 1; }
done

cold=yes
if ! { sync && echo 3 >/proc/sys/vm/drop_caches; } 2>/dev/null; then
  cold=
fi

out=$(mktemp)
mem=$(mktemp)
trap 'rm -f "$out" "$mem"' EXIT

# Runs program $1 once (on table $2, if given); sets paint_ms, peak_kb and read_mb (read from
# disk).
run_once() {
  local started=$EPOCHREALTIME
  QT_QPA_PLATFORM=offscreen VELDRIN_REPORT_FIRST_PAINT=1 VELDRIN_QUIT_AFTER_FIRST_PAINT=1 \
    /usr/bin/time -f '%M %I' -o "$mem" timeout 60 "$@" >/dev/null 2>"$out" || true
  paint_ms=$(sed -n 's/^first-paint-at \([0-9.]*\).*/\1/p' "$out" | head -1)
  read -r peak_kb read_mb < <(tail -1 "$mem")
  read_mb=$(awk -v b="$read_mb" 'BEGIN { printf "%.1f", b * 512 / 1e6 }')
  [ -z "$paint_ms" ] || paint_ms=$(awk -v a="$paint_ms" -v s="$started" 'BEGIN { printf "%.1f", (a - s) * 1000 }')
  if [ -z "$paint_ms" ]; then
    echo "startup: no first-paint line from $*:" >&2
    cat "$out" >&2
    exit 1
  fi
}

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

# Measures program $1 on table $2 and the command $3... in turn, warm; sets warm_a and warm_b
# (medians, ms) and peak (the program's largest peak, KB).
warm_pair() {
  local a=() b=() i first=$1 table=$2
  shift 2
  run_once "$first" "$table"  # untimed: into the page cache
  run_once "$@"
  peak=0
  for ((i = 0; i < repeat; i++)); do
    run_once "$first" "$table"
    a+=("$paint_ms")
    [ "$peak_kb" -gt "$peak" ] && peak=$peak_kb
    run_once "$@"
    b+=("$paint_ms")
  done
  warm_a=$(median "${a[@]}")
  warm_b=$(median "${b[@]}")
}

drop_caches() { sync && echo 3 >/proc/sys/vm/drop_caches; }

qt_libs=$(ldd "$bare" | awk '/libQt6/ { print $3 }')
qt_resident_kb() { fincore -b -n -o RES $qt_libs | awk '{ s += $1 } END { print int(s / 1024) }'; }

# Drops the page cache until none of Qt's libraries is in it; fails after 5 s.
drop_until_cold() {
  local try
  for ((try = 0; try < 20; try++)); do
    drop_caches
    command -v fincore >/dev/null || return 0
    [ "$(qt_resident_kb)" -eq 0 ] && return 0
    sleep 0.25
  done
  return 1
}

# One cold run of $3...: appends its time to the array named $1 and what it read to the one
# named $2, or counts it in not_cold.
cold_run() {
  local -n times=$1 reads=$2
  shift 2
  if ! drop_until_cold; then
    not_cold=$((not_cold + 1))
    return
  fi
  run_once "$@"
  times+=("$paint_ms")
  reads+=("$read_mb")
}

# Program $1 on table $2 and bare-qt in turn (each first in every other round), each after
# the page cache was dropped; sets cold_ms, bare_cold, cold_read and bare_read (medians of
# $cold_repeat: ms, MB read from disk; — when no run was cold) and not_cold.
cold_pair() {
  local a=() b=() ra=() rb=() i
  not_cold=0
  for ((i = 0; i < cold_repeat; i++)); do
    if ((i % 2 == 0)); then
      cold_run a ra "$1" "$2"
      cold_run b rb "$bare"
    else
      cold_run b rb "$bare"
      cold_run a ra "$1" "$2"
    fi
  done
  cold_ms=$(median_or_dash "${a[@]}")
  bare_cold=$(median_or_dash "${b[@]}")
  cold_read=$(median_or_dash "${ra[@]}")
  bare_read=$(median_or_dash "${rb[@]}")
}

median_or_dash() { if (($# > 0)); then median "$@"; else echo —; fi; }

echo "# Time to the first painted rows, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "$(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
     "$(free -g | awk '/^Mem:/ {print $2}') GB memory, table folder on" \
     "$(df --output=source "${TMPDIR:-/tmp}" | tail -1); cold cache: ${cold:-not allowed here, skipped};" \
     "load average at the start $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "Floor: bench/bare-qt, one window with a QTableView of five rows, run in turn with the program."
echo
echo "| records | table MB | cold ms (median of $cold_repeat) | bare Qt cold ms | cold × floor | cold MB read | bare Qt cold MB read | warm ms (median of $repeat) | bare Qt warm ms | warm × floor | peak MB | peak ÷ first row’s peak |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
base_kb=
left_out=
for n in $sizes; do
  table=$("$gen" --cached "$n")
  cold_ms=— bare_cold=— cold_ratio=— cold_read=— bare_read=—
  if [ -n "$cold" ]; then
    cold_pair "$app" "$table"
    cold_ratio=$(awk -v a="$cold_ms" -v b="$bare_cold" \
      'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "%.2f", a / b; else print "—" }')
    [ "$not_cold" -eq 0 ] || left_out+=" $n records: $not_cold of $((2 * cold_repeat));"
  fi
  warm_pair "$app" "$table" "$bare"
  [ -n "$base_kb" ] || base_kb=$peak
  awk -v n="$n" -v bytes="$(stat -c %s "$table")" -v c="$cold_ms" -v bc="$bare_cold" \
      -v cr="$cold_ratio" -v r="$cold_read" -v br="$bare_read" -v w="$warm_a" -v bw="$warm_b" \
      -v kb="$peak" -v base="$base_kb" 'BEGIN {
    printf "| %d | %.0f | %s | %s | %s | %s | %s | %s | %s | %.2f | %.1f | %.2f |\n", n, bytes / 1e6,
           c, bc, cr, r, br, w, bw, w / bw, kb / 1024, kb / base }'
done
if [ -n "$left_out" ]; then
  echo
  echo "Cold runs left out because another program kept Qt's libraries cached:${left_out%;}."
fi

if [ -n "$memo_records" ]; then
  # The memo field first: the window shows the first few columns.
  with=$("$gen" --memo-first --memo-percent=100 --memo-bytes=1048576 --cached "$memo_records")
  without=$("$gen" --memo-first --memo-percent=0 --cached "$memo_records")
  warm_pair "$app" "$with" "$app" "$without"
  echo
  echo "| $memo_records records | warm ms (median of $repeat) |"
  echo "|---|---:|"
  echo "| a one-line memo of 1 MB on every record ($(du -m "${with%.dbf}.dbt" | cut -f1) MB memo file) | $warm_a |"
  echo "| the same table without memos | $warm_b |"
  awk -v a="$warm_a" -v b="$warm_b" 'BEGIN { printf "| ratio (target ≤ 1.2) | %.2f |\n", a / b }'
fi

if [ -n "$undeclared_records" ]; then
  # The code page is guessed from a sample of the text; the copy keeps the memo file beside it.
  declared=$("$gen" --cached "$undeclared_records")
  undeclared=${declared%.dbf}-undeclared.dbf
  if [ ! -e "$undeclared" ]; then
    cp "${declared%.dbf}.dbt" "${undeclared%.dbf}.dbt"
    cp "$declared" "$undeclared.part"
    printf '\0' | dd of="$undeclared.part" bs=1 seek=29 conv=notrunc status=none
    mv "$undeclared.part" "$undeclared"
  fi
  warm_pair "$app" "$undeclared" "$app" "$declared"
  echo
  echo "| $undeclared_records records | warm ms (median of $repeat) |"
  echo "|---|---:|"
  echo "| no code page declared (guessed from the text) | $warm_a |"
  echo "| the same table declaring CP1252 | $warm_b |"
fi

if [ -n "$indexed_records" ]; then
  # bench-indexed-post makes both tables in the cache (once per build of it: 25 s for 1 M).
  if ! VELDRIN_BENCH_SIZES=$indexed_records "$build/bench/bench-indexed-post" \
    --benchmark_filter="BM_Open/records:$indexed_records/indexed:0" >"$out" 2>&1; then
    echo "startup: bench-indexed-post could not make the indexed table:" >&2
    cat "$out" >&2
    exit 1
  fi
  cache=$(dirname "$("$gen" --cached "$indexed_records")")
  warm_pair "$app" "$cache/indexed-$indexed_records/t.dbf" "$app" "$cache/plain-$indexed_records/t.dbf"
  echo
  echo "| $indexed_records records | warm ms (median of $repeat) |"
  echo "|---|---:|"
  echo "| with five Clipper indexes beside it (the window asks whether it can be written: their headers are read) | $warm_a |"
  echo "| the same table without them | $warm_b |"
  awk -v a="$warm_a" -v b="$warm_b" 'BEGIN { printf "| ratio | %.2f |\n", a / b }'
fi
