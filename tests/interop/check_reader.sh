#!/bin/sh
# SPDX-License-Identifier: MIT
# Reads every real table of the corpus through dbfcat and compares the result with the peer
# readers' readings. Tables where the peers' reading is not the right yardstick are checked
# one by one, each with the option that states why.
#   check_reader.sh DBFCAT TESTDATA
# TESTDATA is the CMake cache variable VELDRIN_TESTDATA_DIR; empty, the run is skipped (77).
set -u
dbfcat=$1
testdata=$2
python=/usr/bin/python3
if [ -z "$testdata" ]; then
    echo "SKIP: VELDRIN_TESTDATA_DIR names no corpus (cmake -DVELDRIN_TESTDATA_DIR=FOLDER, the folder with check_reader.py)"
    exit 77
fi
if [ ! -f "$testdata/check_reader.py" ]; then
    echo "FAIL: VELDRIN_TESTDATA_DIR=$testdata holds no check_reader.py"
    exit 1
fi
if [ ! -x "$python" ]; then
    echo "SKIP: $python is missing"
    exit 77
fi
status=0
options="--format=jsonl"
run() {
    format=jsonl
    case "$options" in *csv*) format=csv ;; esac
    "$python" "$testdata/check_reader.py" --format $format \
        --cmd "$dbfcat $options {file}" "$@" || status=1
}
# Everything but the tables checked one by one below, in both formats and with deleted
# records shown (marked) where they are.
for options in --format=jsonl --format=csv "--format=jsonl --deleted"; do
    run --skip dbase_03_cyrillic --skip dbase_f5 --skip calc_cp850 --skip calc_utf8 \
        --skip LO_MEMO --skip orte_packdbf --skip dbase_83.dbf --skip vfp_nulls \
        --skip dbase_83_missing_memo --skip dbase_8b --skip vfp_types --skip mazovia \
        --skip dbase_32 --deleted-order inline
done
options="--format=jsonl"

# No code page declared: the engine tells it from the text, the oracles assumed latin-1.
run --only dbase_f5 --fallback-encoding cp850
run --only calc_cp850 --fallback-encoding cp850
run --only calc_utf8 --fallback-encoding utf-8
run --only LO_MEMO --fallback-encoding cp850
run --only orte_packdbf --fallback-encoding cp850
run --only dbase_83.dbf --fallback-encoding cp1252
# Language driver 0xF0 (UTF-8) is known to no oracle; they also decoded the names as latin-1.
run --only dbase_03_cyrillic --fallback-encoding utf-8 --ignore-names
# dbfread ignores _NullFlags.
run --only vfp_nulls --prefer python3-dbf
# Memo cells where dbfread differs on purpose (memo file missing: we mark the cell; dBASE IV
# memo length: we honour the stored length, dbfread reads on to 0x1F; an empty G memo cannot
# be told from null in the comparison): compared with a reader that skips memo columns.
run --only dbase_83_missing_memo --prefer dbfdump
run --only dbase_8b --prefer dbfdump
run --only vfp_types --prefer dbfdump
# Left out: mazovia (no peer knows the Mazovia code page; dbfread shows no records) and
# dbase_32 (the peers ignore the Varchar length byte and show its padding).
exit $status
