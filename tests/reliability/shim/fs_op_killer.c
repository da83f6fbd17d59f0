// Preloaded into the launcher by the crash-consistency test. It counts the
// calls that change the file system (opening for writing, writing to a regular
// file, renaming, linking, removing, making folders, truncating, copying) and,
// when MB_KILL_AT_OP=N is set, kills the process with SIGKILL at the Nth of them:
// before the call, or with MB_KILL_TORN=1 after writing only the first half of
// a write's bytes. Counting calls rather than waiting a time makes every kill
// point reproducible from its number. With MB_FAIL_FROM_OP=N instead, the Nth
// operation and every one after it fail with the error MB_FAIL_ERRNO (a disk
// that fills up, a folder that turns read-only). With MB_KILL_BEFORE_RENAME_OF=
// SUFFIX it kills at the first rename of a path that ends in SUFFIX: a run cut
// off just after it wrote that temporary whole; with MB_KILL_AFTER_MKDIR_OF=
// SUFFIX, just after it made the first folder whose path ends in SUFFIX,
// before anything is written in it. With MB_OP_COUNT_FILE set,
// the total of a run that ends normally is written there.
//
// Only the entry points the launcher and its libraries reach through the
// dynamic linker are seen; calls glibc makes to itself are not, which is why
// remove() and fopen() are counted as one operation each.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static unsigned long long op_count;
static unsigned long long kill_at;
static unsigned long long fail_from;
static int fail_errno = ENOSPC;
static int torn;
static const char* kill_before_rename_of;
static const char* kill_after_mkdir_of;

__attribute__((constructor)) static void start(void) {
    const char* at = getenv("MB_KILL_AT_OP");
    if (at != NULL) kill_at = strtoull(at, NULL, 10);
    const char* t = getenv("MB_KILL_TORN");
    torn = t != NULL && strcmp(t, "1") == 0;
    kill_before_rename_of = getenv("MB_KILL_BEFORE_RENAME_OF");
    kill_after_mkdir_of = getenv("MB_KILL_AFTER_MKDIR_OF");
    const char* from = getenv("MB_FAIL_FROM_OP");
    if (from != NULL) fail_from = strtoull(from, NULL, 10);
    const char* code = getenv("MB_FAIL_ERRNO");
    if (code != NULL) fail_errno = atoi(code);
}


enum action { GO_ON, KILL, FAIL };

static enum action next_op(void) {
    ++op_count;
    if (op_count == kill_at) return KILL;
    if (fail_from != 0 && op_count >= fail_from) return FAIL;
    return GO_ON;
}

static void die(void) {
    raise(SIGKILL);
    for (;;) pause();
}

// The next definition of `name`, that is libc's. ISO C has no cast from an
// object pointer to a function pointer, so the address is copied.
#define REAL(name)                                    \
    static __typeof__(&name) real_##name;             \
    if (!real_##name) {                               \
        void* symbol = dlsym(RTLD_NEXT, #name);       \
        memcpy(&real_##name, &symbol, sizeof symbol); \
    }

__attribute__((destructor)) static void report(void) {
    const char* file = getenv("MB_OP_COUNT_FILE");
    if (file == NULL) return;
    REAL(open);
    REAL(write);
    const int fd = real_open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char text[32];
    const int n = snprintf(text, sizeof text, "%llu\n", op_count);
    if (real_write(fd, text, (size_t)n) < 0) {
    }
    close(fd);
}

// The launcher ends with _exit, which runs no destructor: report first.
void _exit(int status) {
    report();
    REAL(_exit);
    real__exit(status);
    for (;;) pause();
}

// Dies, or fails the call with `failed`, when this operation is the chosen one.
#define CHECK_OP(failed)            \
    switch (next_op()) {            \
        case KILL: die(); break;    \
        case FAIL:                  \
            errno = fail_errno;     \
            return failed;          \
        case GO_ON: break;          \
    }

static int writes_files(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

static int is_regular(int fd) {
    struct stat st;
    return fd > 2 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

#define OPEN_LIKE(name, ...)                                                  \
    mode_t mode = 0;                                                          \
    if (flags & (O_CREAT | O_TMPFILE)) {                                      \
        va_list args;                                                         \
        va_start(args, flags);                                                \
        mode = va_arg(args, mode_t);                                          \
        va_end(args);                                                         \
    }                                                                         \
    if (writes_files(flags)) CHECK_OP(-1);                                    \
    return real_##name(__VA_ARGS__, flags, mode)

int open(const char* path, int flags, ...) {
    REAL(open);
    OPEN_LIKE(open, path);
}
int open64(const char* path, int flags, ...) {
    REAL(open64);
    OPEN_LIKE(open64, path);
}
int openat(int dir, const char* path, int flags, ...) {
    REAL(openat);
    OPEN_LIKE(openat, dir, path);
}
int openat64(int dir, const char* path, int flags, ...) {
    REAL(openat64);
    OPEN_LIKE(openat64, dir, path);
}
int creat(const char* path, mode_t mode) {
    REAL(creat);
    CHECK_OP(-1);
    return real_creat(path, mode);
}
FILE* fopen(const char* path, const char* mode) {
    REAL(fopen);
    if (strpbrk(mode, "wa+") != NULL) CHECK_OP(NULL);
    return real_fopen(path, mode);
}
FILE* fopen64(const char* path, const char* mode) {
    REAL(fopen64);
    if (strpbrk(mode, "wa+") != NULL) CHECK_OP(NULL);
    return real_fopen64(path, mode);
}

ssize_t write(int fd, const void* buffer, size_t size) {
    REAL(write);
    if (is_regular(fd)) {
        const enum action action = next_op();
        if (action == KILL) {
            if (torn && size > 1) real_write(fd, buffer, size / 2);
            die();
        }
        if (action == FAIL) {
            errno = fail_errno;
            return -1;
        }
    }
    return real_write(fd, buffer, size);
}
ssize_t pwrite(int fd, const void* buffer, size_t size, off_t at) {
    REAL(pwrite);
    if (is_regular(fd)) {
        const enum action action = next_op();
        if (action == KILL) {
            if (torn && size > 1) real_pwrite(fd, buffer, size / 2, at);
            die();
        }
        if (action == FAIL) {
            errno = fail_errno;
            return -1;
        }
    }
    return real_pwrite(fd, buffer, size, at);
}
ssize_t pwrite64(int fd, const void* buffer, size_t size, off_t at) {
    REAL(pwrite64);
    if (is_regular(fd)) {
        const enum action action = next_op();
        if (action == KILL) {
            if (torn && size > 1) real_pwrite64(fd, buffer, size / 2, at);
            die();
        }
        if (action == FAIL) {
            errno = fail_errno;
            return -1;
        }
    }
    return real_pwrite64(fd, buffer, size, at);
}

#define SIMPLE(ret, name, params, args) \
    ret name params {                  \
        REAL(name);                    \
        CHECK_OP(-1);                  \
        return real_##name args;       \
    }

static int ends_in(const char* path, const char* suffix) {
    if (suffix == NULL) return 0;
    const size_t length = strlen(path);
    const size_t size = strlen(suffix);
    return length >= size && strcmp(path + length - size, suffix) == 0;
}

static void die_before_renaming(const char* from) {
    if (ends_in(from, kill_before_rename_of)) die();
}

int rename(const char* from, const char* to) {
    REAL(rename);
    die_before_renaming(from);
    CHECK_OP(-1);
    return real_rename(from, to);
}
SIMPLE(int, renameat, (int fd1, const char* from, int fd2, const char* to), (fd1, from, fd2, to))
SIMPLE(int, renameat2, (int fd1, const char* from, int fd2, const char* to, unsigned flags),
       (fd1, from, fd2, to, flags))
SIMPLE(int, link, (const char* from, const char* to), (from, to))
SIMPLE(int, linkat, (int fd1, const char* from, int fd2, const char* to, int flags), (fd1, from, fd2, to, flags))
SIMPLE(int, unlink, (const char* path), (path))
SIMPLE(int, unlinkat, (int dir, const char* path, int flags), (dir, path, flags))
SIMPLE(int, remove, (const char* path), (path))
SIMPLE(int, rmdir, (const char* path), (path))
int mkdir(const char* path, mode_t mode) {
    REAL(mkdir);
    CHECK_OP(-1);
    const int made = real_mkdir(path, mode);
    if (made == 0 && ends_in(path, kill_after_mkdir_of)) die();
    return made;
}
int mkdirat(int dir, const char* path, mode_t mode) {
    REAL(mkdirat);
    CHECK_OP(-1);
    const int made = real_mkdirat(dir, path, mode);
    if (made == 0 && ends_in(path, kill_after_mkdir_of)) die();
    return made;
}
SIMPLE(int, ftruncate, (int fd, off_t size), (fd, size))
SIMPLE(int, ftruncate64, (int fd, off_t size), (fd, size))
SIMPLE(ssize_t, sendfile, (int out, int in, off_t* at, size_t count), (out, in, at, count))
SIMPLE(ssize_t, copy_file_range, (int in, off_t* in_at, int out, off_t* out_at, size_t count, unsigned flags),
       (in, in_at, out, out_at, count, flags))
