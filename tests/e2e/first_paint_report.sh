#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The first-paint report bench/startup.sh reads: asked for, the real program prints one
# "first-paint-at <seconds>" line once the grid shows rows and quits; asked only to quit,
# it quits without the line.
#   first_paint_report.sh PROGRAM TABLE
set -euo pipefail
program=$1
table=$2
out=$(mktemp)
trap 'rm -f "$out"' EXIT

QT_QPA_PLATFORM=offscreen VELDRIN_REPORT_FIRST_PAINT=1 VELDRIN_QUIT_AFTER_FIRST_PAINT=1 \
  timeout 60 "$program" "$table" 2>"$out" || { echo "FAIL: did not quit by itself"; cat "$out"; exit 1; }
lines=$(grep -cE '^first-paint-at [0-9]+\.[0-9]{6}$' "$out" || true)
[ "$lines" = 1 ] || { echo "FAIL: $lines first-paint lines"; cat "$out"; exit 1; }

QT_QPA_PLATFORM=offscreen VELDRIN_QUIT_AFTER_FIRST_PAINT=1 \
  timeout 60 "$program" "$table" 2>"$out" || { echo "FAIL: did not quit by itself"; cat "$out"; exit 1; }
! grep -q first-paint-at "$out" || { echo "FAIL: reported without being asked"; exit 1; }
echo "ok"
