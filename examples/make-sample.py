#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Writes examples/kunden.dbf and kunden.dbt, the sample customer table.

dBASE III with memo (version 0x83), code page 850 (language driver 0x02), a dozen
customers with German text, one of them deleted. Runs with Debian's python3-dbf:

    /usr/bin/python3 examples/make-sample.py [OUTPUT_DIR]

The output is byte for byte the same on every run: the header's last-update date,
which the writer sets to today, is overwritten with a fixed date afterwards.
"""

import datetime
import os
import sys

import dbf

LAST_UPDATE = datetime.date(2024, 3, 15)

FIELDS = (
    "KUNDNR N(5,0); "
    "NAME C(25); "
    "VORNAME C(15); "
    "STRASSE C(30); "
    "PLZ C(5); "
    "ORT C(20); "
    "UMSATZ N(10,2); "
    "RABATT N(5,1); "
    "SEIT D; "
    "AKTIV L; "
    "NOTIZ M"
)

# Memo texts use CR LF between lines, as DOS programs wrote them.
CUSTOMERS = [
    (1001, "Müller", "Hans", "Hauptstraße 12", "50667", "Köln",
     12450.75, 3.0, datetime.date(1998, 4, 1), True,
     "Stammkunde seit der Eröffnung.\r\nZahlt immer pünktlich."),
    (1002, "Schäfer", "Jürgen", "Lindenallee 3", "80331", "München",
     8730.10, 2.5, datetime.date(2001, 11, 20), True,
     "Bestellt nur Größe XL.\r\nLieferung bitte an die Hintertür."),
    (1003, "Groß", "Änne", "Am Rübenfeld 7", "20095", "Hamburg",
     0.00, 0.0, datetime.date(2010, 2, 28), False,
     "Ärger mit der letzten Lieferung:\r\nzwei Kartons beschädigt.\r\nGutschrift erteilt."),
    (1004, "Weiß", "Björn", "Königsweg 45", "10115", "Berlin",
     152300.00, 5.0, datetime.date(1995, 6, 15), True,
     "Übersee-Versand nach Kanada,\r\nZollpapiere beilegen."),
    (1005, "Özdemir", "Anneliese", "Bahnhofstraße 1", "70173", "Stuttgart",
     4120.50, 0.0, datetime.date(2015, 9, 9), True,
     ""),
    (1006, "Fuchs", "Ölaf", "Ölmühlenweg 22", "01067", "Dresden",
     -250.00, 0.0, datetime.date(2019, 1, 2), False,
     "Offene Rückbuchung über 250,00 EUR."),
    (1007, "Straßburger", "Käthe", "Marktplatz 9", "04109", "Leipzig",
     999.99, 1.5, None, True,
     "Kundin seit wann? Datum unbekannt."),
    (1008, "Bäcker", "Uwe", "Gänsemarkt 18", "60311", "Frankfurt am Main",
     31337.42, 4.0, datetime.date(2003, 7, 31), True,
     "Großkunde.\r\nJahresgespräch im Mai."),
    (1009, "Hoffmann", "Jörg", "Südring 5", "90402", "Nürnberg",
     17.00, 0.0, datetime.date(2022, 12, 24), True,
     "Bestellt jedes Jahr zu Weihnachten."),
    (1010, "Lüdtke", "Maximilian", "Überseering 30", "22297", "Hamburg",
     76543.21, 3.5, datetime.date(2007, 5, 5), True,
     "Ansprechpartner wechselt zum 1. Juli.\r\nNeue Adresse folgt."),
    (1011, "Krämer", "Sören", "Kölner Straße 88", "40211", "Düsseldorf",
     2500.00, 0.0, datetime.date(2012, 8, 16), False,
     "Firma aufgelöst, Datensatz gelöscht."),
    (1012, "Zöllner", "Grete", "Äußere Ringstraße 2", "93047", "Regensburg",
     640.00, 1.0, datetime.date(2020, 3, 1), True,
     "Größe der Pakete: höchstens 60 × 40 cm."),
]

DELETED = 1011


def make(out_dir):
    path = os.path.join(out_dir, "kunden.dbf")
    for suffix in (".dbf", ".dbt"):
        stale = os.path.join(out_dir, "kunden" + suffix)
        if os.path.exists(stale):
            os.remove(stale)

    table = dbf.Table(path, FIELDS, dbf_type="db3", codepage="cp850")
    table.open(dbf.READ_WRITE)
    for row in CUSTOMERS:
        table.append(row)
    for record in table:
        if record.kundnr == DELETED:
            dbf.delete(record)
    table.close()

    # Bytes 1..3: year - 1900, month, day of the last update.
    with open(path, "r+b") as f:
        f.seek(1)
        f.write(bytes((LAST_UPDATE.year - 1900, LAST_UPDATE.month, LAST_UPDATE.day)))


if __name__ == "__main__":
    make(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__)))
