// SPDX-License-Identifier: MIT
/* Preloaded into a program under test: every pread of a thread other than the first fails
 * with EIO, as a disk that fails under a worker would. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

ssize_t pread(int fd, void* buf, size_t n, off_t at) {
    static ssize_t (*real)(int, void*, size_t, off_t);
    if (syscall(SYS_gettid) != getpid()) {
        errno = EIO;
        return -1;
    }
    if (!real) {
        void* next = dlsym(RTLD_NEXT, "pread");
        memcpy(&real, &next, sizeof real);
    }
    return real(fd, buf, n, at);
}

ssize_t pread64(int fd, void* buf, size_t n, off_t at) {
    return pread(fd, buf, n, at);
}
