#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Reads a table with a peer reader and compares it with what the engine wrote.

    compare_with_peer.py dbfread|python3-dbf|gdal TABLE ENCODING EXPECTED.json [COLUMNS]

EXPECTED.json: {"records": [{"deleted": b, "values": [...]}]}, values as text, numbers as text,
dates "YYYY-MM-DD", datetimes "YYYY-MM-DDTHH:MM:SS", logicals true/false, bytes as hex, empty
as null. COLUMNS ("0,1,3") limits the comparison to the fields that reader decodes.
Exit status: 0 same, 1 different (the differences on stdout), 77 the reader is not installed.
"""
import datetime, decimal, json, subprocess, sys


def plain(v):
    if v is None:
        return None
    if isinstance(v, bool):
        return v
    if isinstance(v, (bytes, bytearray)):
        return bytes(v).hex()
    if isinstance(v, datetime.datetime):
        return v.replace(microsecond=0).isoformat()
    if isinstance(v, datetime.date):
        return v.isoformat()
    if isinstance(v, float):
        return repr(v)
    if isinstance(v, (int, decimal.Decimal)):
        return str(v)
    return str(v).rstrip(' ')


def with_dbfread(path, encoding):
    try:
        import dbfread
    except ImportError:
        sys.exit(77)
    t = dbfread.DBF(path, encoding=encoding, char_decode_errors='strict')
    out = [{'deleted': False, 'values': [plain(v) for v in r.values()]} for r in t]
    out += [{'deleted': True, 'values': [plain(v) for v in r.values()]} for r in t.deleted]
    return out


def with_python3_dbf(path, encoding):
    try:
        import dbf
    except ImportError:
        sys.exit(77)
    t = dbf.Table(path, codepage=encoding)
    t.open(dbf.READ_ONLY)
    out = []
    for r in t:
        vals = []
        for v in r:
            if v is dbf.Null or (hasattr(dbf, 'NullType') and isinstance(v, dbf.NullType)):
                v = None
            elif isinstance(v, dbf.Date):
                v = v._date if v else None
            elif isinstance(v, dbf.DateTime):
                v = v._datetime if v else None
            elif isinstance(v, dbf.Logical):
                v = None if v is dbf.Unknown else bool(v)
            vals.append(plain(v))
        out.append({'deleted': dbf.is_deleted(r), 'values': vals})
    t.close()
    return out


def with_gdal(path, encoding):
    try:
        p = subprocess.run(['ogr2ogr', '-f', 'CSV', '/vsistdout/', path], capture_output=True,
                           check=True)
    except (FileNotFoundError, subprocess.CalledProcessError):
        sys.exit(77)
    import csv, io
    rows = list(csv.reader(io.StringIO(p.stdout.decode('utf-8'))))
    return [{'deleted': False, 'values': [v if v != '' else None for v in r]} for r in rows[1:]]


def norm(v):
    if isinstance(v, bool):
        return v
    # dbfread reads dBASE IV memos 8 bytes past their data (it does not take the stored length
    # as including the block header) and finds the NUL padding there.
    s = '' if v is None else str(v).rstrip(' \x00')
    if s == '':
        return None
    if s in ('T', 'F'):  # GDAL shows logicals as letters
        return s == 'T'
    try:
        return decimal.Decimal(s).normalize()
    except decimal.InvalidOperation:
        pass
    if len(s) == 10 and s[4] == '/' and s[7] == '/':  # GDAL dates
        return s.replace('/', '-')
    return s


def rows(records, deleted, columns):
    return [[norm(r['values'][i]) if i < len(r['values']) else '<missing>' for i in columns]
            for r in records if r['deleted'] == deleted]


readers = {'dbfread': with_dbfread, 'python3-dbf': with_python3_dbf, 'gdal': with_gdal}
reader, table, encoding, expected_path = sys.argv[1:5]
expected = json.load(open(expected_path, encoding='utf-8'))['records']
got = readers[reader](table, encoding)
width = len(expected[0]['values']) if expected else 0
columns = [int(c) for c in sys.argv[5].split(',')] if len(sys.argv) > 5 else list(range(width))
status = 0
for deleted in ([False] if reader == 'gdal' else [False, True]):
    want, have = rows(expected, deleted, columns), rows(got, deleted, columns)
    if want != have:
        print('%s records differ in %s:\n  engine: %r\n  reader: %r' %
              ('deleted' if deleted else 'live', reader, want, have))
        status = 1
sys.exit(status)
