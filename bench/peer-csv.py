#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Writes a table's visible records as CSV to stdout with a Python dBASE reader, the way
a user of that library would: peer-csv.py dbfread|dbf TABLE.dbf"""
import csv
import sys


def rows_dbfread(path):
    import dbfread
    table = dbfread.DBF(path, load=False)  # yields the records not marked deleted
    yield table.field_names
    for record in table:
        yield record.values()


def rows_dbf(path):
    import dbf
    table = dbf.Table(path)
    table.open(dbf.READ_ONLY)
    try:
        yield table.field_names
        for record in table:
            if not dbf.is_deleted(record):
                yield list(record)
    finally:
        table.close()


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("dbfread", "dbf"):
        sys.exit("usage: peer-csv.py dbfread|dbf TABLE.dbf")
    rows = rows_dbfread if sys.argv[1] == "dbfread" else rows_dbf
    csv.writer(sys.stdout).writerows(rows(sys.argv[2]))


if __name__ == "__main__":
    main()
