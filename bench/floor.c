// SPDX-License-Identifier: MIT
/* The floor for a full pass over a table: read() the file in 1 MiB blocks and count the
 * deletion flags, then read the other files named (a memo file) in the same blocks. No
 * program that looks at every record (and every memo) can be faster than this.
 *   floor TABLE.dbf [MEMO]     prints "<records> records, <deleted> deleted" */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

enum { kBlock = 1 << 20 };

int main(int argc, char** argv) {
    if (argc < 2) {
        fputs("usage: floor TABLE.dbf [MEMO]\n", stderr);
        return 2;
    }
    int fd = open(argv[1], O_RDONLY);
    unsigned char* buf = malloc(kBlock);
    if (fd < 0 || !buf) {
        perror(argv[1]);
        return 1;
    }
    ssize_t n = read(fd, buf, kBlock);
    if (n < 32) {
        fprintf(stderr, "%s: not a table\n", argv[1]);
        return 1;
    }
    uint32_t count = buf[4] | buf[5] << 8 | buf[6] << 16 | (uint32_t)buf[7] << 24;
    uint64_t headerLength = buf[8] | buf[9] << 8;
    uint64_t recordLength = buf[10] | buf[11] << 8;
    if (recordLength == 0) {
        fprintf(stderr, "%s: record length 0\n", argv[1]);
        return 1;
    }

    /* `next` is the file offset of the next deletion flag; `at` that of buf[0]. */
    uint64_t at = 0, next = headerLength, end = headerLength + count * recordLength;
    uint64_t records = 0, deleted = 0;
    while (n > 0) {
        uint64_t stop = at + (uint64_t)n < end ? at + (uint64_t)n : end;
        for (; next < stop; next += recordLength) {
            ++records;
            deleted += buf[next - at] == '*';
        }
        if (next >= end)
            break;
        at += (uint64_t)n;
        n = read(fd, buf, kBlock);
    }
    if (n < 0) {
        perror(argv[1]);
        return 1;
    }
    close(fd);
    for (int i = 2; i < argc; ++i) {
        fd = open(argv[i], O_RDONLY);
        while (fd >= 0 && (n = read(fd, buf, kBlock)) > 0) {
        }
        if (fd < 0 || n < 0) {
            perror(argv[i]);
            return 1;
        }
        close(fd);
    }
    printf("%llu records, %llu deleted\n", (unsigned long long)records,
           (unsigned long long)deleted);
    free(buf);
    return 0;
}
