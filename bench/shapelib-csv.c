// SPDX-License-Identifier: MIT
/* The shapelib library as a peer: every field of every record read as a string with
 * DBFReadStringAttribute and written as plain comma-separated text (no quoting, no code page
 * conversion), which is less work than dbfcat does.
 *
 *   shapelib-csv TABLE
 */
#include <shapefil.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: shapelib-csv TABLE\n");
        return 2;
    }
    DBFHandle dbf = DBFOpen(argv[1], "rb");
    if (!dbf) {
        fprintf(stderr, "shapelib-csv: cannot open %s\n", argv[1]);
        return 1;
    }
    static char buffer[1 << 20];
    setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    const int fields = DBFGetFieldCount(dbf);
    const int records = DBFGetRecordCount(dbf);
    for (int r = 0; r < records; ++r) {
        if (DBFIsRecordDeleted(dbf, r))
            continue;
        for (int f = 0; f < fields; ++f) {
            if (f)
                putchar(',');
            fputs(DBFReadStringAttribute(dbf, r, f), stdout);
        }
        putchar('\n');
    }
    DBFClose(dbf);
    return fflush(stdout) == 0 ? 0 : 1;
}
