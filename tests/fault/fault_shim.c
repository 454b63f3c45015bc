/* A fault injector for the end-to-end tests, loaded with LD_PRELOAD: it counts the
 * file operations of a run and makes the k-th one fail with a chosen error.
 *
 *   FAULT_REPORT  file that receives the report (required; nothing is done without it)
 *   FAULT_AT      the number k of the operation that fails (1 is the first); 0 or
 *                 unset: none fails, the operations are only counted
 *   FAULT_ERRNO   the error: ENOSPC, EIO, EACCES, EPERM, EROFS, EFBIG, ETXTBSY or a number
 *   FAULT_FILE    with FAULT_CALLS, in place of FAULT_AT: every operation on a file of
 *   FAULT_CALLS   this last name, whose call's name begins with one of the comma-separated
 *                 FAULT_CALLS ("fstatat,open"), fails
 *   FAULT_JOURNAL file that receives the journal of the run (optional, see below)
 *
 * The report is a few text lines ("operations N", "injected 0|1", "call NAME",
 * "file PATH", "second PATH" for the new name of a rename or link), kept up to date in a shared
 * mapping of FAULT_REPORT, so that it is complete however the program ends and costs the run no
 * system call of its own.
 *
 * Every operation that is counted is one system call, so the count can be checked
 * against strace's. Before the first counted operation the shim makes one marker call,
 * faccessat(AT_FDCWD, "/fault-shim: counting starts here", F_OK); strace's lines from
 * there on are the ones to compare.
 *
 * What is counted, and how each call is reached:
 * - open, open64, openat, openat64, creat, creat64; fopen and fopen64 (the opening of a
 *   std::filebuf) count as the one openat they make;
 * - read, pread, pread64, readv; write, pwrite, pwrite64, writev;
 * - close; fclose counts as the one close it makes (only streams that are read: a
 *   stream with buffered output would also write, which no shim sees);
 * - rename, renameat, renameat2, link, linkat, unlink, unlinkat, remove;
 * - fsync, fdatasync, syncfs; ftruncate, fchmod, fchown;
 * - fstat, fstat64, fstatat, fstatat64, stat, stat64, lstat, lstat64;
 * - directory streams: glibc's opendir, readdir and closedir call the system through
 *   internal symbols that no shim sees, so the shim serves directory streams itself:
 *   opendir is one counted openat, each refill of readdir one counted getdents64, and
 *   closedir one counted close (fdopendir, dirfd and rewinddir go with them).
 * Operations on descriptors 0, 1 and 2 are neither counted nor failed: glibc's stdio
 * reads and writes the standard streams through internal calls anyway. Standard output
 * is tested by pointing it at /dev/full or a closed pipe instead.
 *
 * The journal (FAULT_JOURNAL) records every counted operation once it has returned, so
 * that a power cut after any of them can be played back. One record an operation: a
 * text line
 *     SEQ CALL FD RESULT ERRNO OFFSET ARG SIZE<tab>PATH<tab>SECOND<newline>
 * followed by SIZE bytes. SEQ is the operation's number as FAULT_AT counts; FD the
 * descriptor it works on (-1 for calls by name); RESULT what the call returned (for an
 * open, the new descriptor) and ERRNO its error (0 when it succeeded); OFFSET where a
 * write put its bytes; ARG the open flags, the length of ftruncate, or the flags of
 * renameat2 and unlinkat; PATH and SECOND the names as the call gave them, a name
 * relative to a directory descriptor put behind that directory's name. The SIZE bytes
 * are the bytes a write put in the file. To learn where write and writev put their
 * bytes, the journal asks the file position after them (an lseek of its own, made only
 * while journaling; the operation counts are the same either way). Writes through a
 * stdio stream other than the standard ones are not seen: a stream opened for writing
 * is journaled with its open flags, so that a reader can tell. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

enum { report_size = 4096, max_fds = 1024, path_size = 256 };

static int ready;
static char* report; /* the shared mapping of FAULT_REPORT, or NULL */
static long fault_at;
static const char* fault_file;  /* FAULT_FILE, or NULL */
static const char* fault_calls; /* FAULT_CALLS, or NULL */
static int fault_errno;
static long operations;
static int injected;
static char injected_call[32];
static char injected_file[path_size];
static char injected_second[path_size]; /* the new name of a rename or link */
static char fd_paths[max_fds][path_size];
static int journal_fd = -1;

static int errno_from_name(const char* name) {
    static const struct {
        const char* name;
        int value;
    } names[] = {{"ENOSPC", ENOSPC}, {"EIO", EIO},     {"EACCES", EACCES},
                 {"EPERM", EPERM},   {"EROFS", EROFS}, {"EFBIG", EFBIG},
                 {"ETXTBSY", ETXTBSY}};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
        if (strcmp(name, names[i].name) == 0) return names[i].value;
    return atoi(name);
}

static void write_report(void) {
    if (report == NULL) return;
    int n =
        snprintf(report, report_size, "operations %ld\ninjected %d\ncall %s\nfile %s\nsecond %s\n",
                 operations, injected, injected_call, injected_file, injected_second);
    if (n >= 0 && n < report_size) memset(report + n, 0, (size_t)(report_size - n));
}

static void start(void) {
    if (ready) return;
    ready = 1;
    const int saved = errno;
    const char* report_path = getenv("FAULT_REPORT");
    const char* at = getenv("FAULT_AT");
    const char* error = getenv("FAULT_ERRNO");
    fault_at = at != NULL ? atol(at) : 0;
    fault_errno = error != NULL ? errno_from_name(error) : EIO;
    fault_file = getenv("FAULT_FILE");
    fault_calls = getenv("FAULT_CALLS");
    if (report_path != NULL) {
        /* Raw system calls: the shim's own calls must not go through its wrappers. */
        long fd = syscall(SYS_openat, AT_FDCWD, report_path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (syscall(SYS_ftruncate, fd, (long)report_size) == 0) {
                void* map = mmap(NULL, report_size, PROT_READ | PROT_WRITE, MAP_SHARED, (int)fd, 0);
                if (map != MAP_FAILED) report = map;
            }
            syscall(SYS_close, fd);
        }
    }
    const char* journal_path = getenv("FAULT_JOURNAL");
    if (journal_path != NULL) {
        long fd = syscall(SYS_openat, AT_FDCWD, journal_path,
                          O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) journal_fd = (int)fd;
    }
    write_report();
    syscall(SYS_faccessat, AT_FDCWD, "/fault-shim: counting starts here", F_OK);
    errno = saved;
}

__attribute__((constructor)) static void start_at_load(void) { start(); }

static const char* fd_path(int fd) {
    return fd >= 0 && fd < max_fds && fd_paths[fd][0] != '\0' ? fd_paths[fd] : "?";
}

static void remember(int fd, const char* path) {
    if (fd < 0 || fd >= max_fds) return;
    snprintf(fd_paths[fd], path_size, "%s", path != NULL ? path : "?");
}

static void forget(int fd) {
    if (fd >= 0 && fd < max_fds) fd_paths[fd][0] = '\0';
}

/* True when FAULT_FILE and FAULT_CALLS pick this operation. */
static int picked(const char* call, const char* file) {
    if (fault_file == NULL || fault_calls == NULL || file == NULL) return 0;
    const char* slash = strrchr(file, '/');
    if (strcmp(slash != NULL ? slash + 1 : file, fault_file) != 0) return 0;
    for (const char* prefix = fault_calls; *prefix != '\0';) {
        size_t length = strcspn(prefix, ",");
        if (length > 0 && strncmp(call, prefix, length) == 0) return 1;
        prefix += length;
        if (*prefix == ',') ++prefix;
    }
    return 0;
}

/* Counts one operation on file (and second, the new name of a rename or link); returns
 * the error to fail it with, or 0 to let it through. */
static int count2(const char* call, const char* file, const char* second) {
    start();
    if (report == NULL && journal_fd < 0) return 0;
    ++operations;
    int error = 0;
    if ((fault_at > 0 && operations == fault_at) || picked(call, file)) {
        injected = 1;
        snprintf(injected_call, sizeof injected_call, "%s", call);
        snprintf(injected_file, sizeof injected_file, "%s", file != NULL ? file : "?");
        snprintf(injected_second, sizeof injected_second, "%s", second != NULL ? second : "");
        error = fault_errno;
    }
    write_report();
    return error;
}

static int count(const char* call, const char* file) { return count2(call, file, NULL); }

static int count_fd(const char* call, int fd) { return fd <= 2 ? 0 : count(call, fd_path(fd)); }

/* ---- the journal ---- */

static void journal_bytes(const void* bytes, size_t size) {
    const char* at = bytes;
    while (size > 0) {
        long put = syscall(SYS_write, journal_fd, at, size);
        if (put <= 0) {
            if (put < 0 && errno == EINTR) continue;
            return;
        }
        at += put;
        size -= (size_t)put;
    }
}

/* Where a path given relative to dirfd leads: behind the directory's own name. */
static const char* resolved(int dirfd, const char* path, char* buffer) {
    if (path == NULL) return "";
    if (dirfd == AT_FDCWD || path[0] == '/') return path;
    snprintf(buffer, path_size, "%s/%s", fd_path(dirfd), path);
    return buffer;
}

struct Entry {
    const char* call;
    int fd;
    long result;
    int error;
    long long offset;
    long long arg;
    const char* path;
    const char* second;
};

/* Journals the operation just counted, with the bytes of iov (count pieces, size bytes
 * in all) that it wrote. errno is kept. */
static void journal_iov(struct Entry e, const struct iovec* iov, int pieces, size_t size) {
    if (journal_fd < 0) return;
    const int saved = errno;
    char line[3 * path_size];
    int n = snprintf(line, sizeof line, "%ld %s %d %ld %d %lld %lld %zu\t%s\t%s\n", operations,
                     e.call, e.fd, e.result, e.error, e.offset, e.arg, size,
                     e.path != NULL ? e.path : "", e.second != NULL ? e.second : "");
    if (n > 0) journal_bytes(line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
    for (int i = 0; i < pieces && size > 0; ++i) {
        size_t part = iov[i].iov_len < size ? iov[i].iov_len : size;
        journal_bytes(iov[i].iov_base, part);
        size -= part;
    }
    errno = saved;
}

static void journal_op(struct Entry e) { journal_iov(e, NULL, 0, 0); }

/* Journals a call on a descriptor that returned result (an error taken from errno). */
static void journal_fd_call(const char* call, int fd, long result, long long arg) {
    if (journal_fd < 0 || fd <= 2) return;
    journal_op((struct Entry){call, fd, result, result < 0 ? errno : 0, -1, arg, fd_path(fd), ""});
}

/* Journals a call by name (or two names) that returned result. */
static void journal_name_call(const char* call, long result, long long arg, const char* path,
                              const char* second) {
    journal_op((struct Entry){call, -1, result, result < 0 ? errno : 0, -1, arg, path, second});
}

/* Journals a write of result bytes from iov, at offset, or where the file position now
 * says when offset is -1. */
static void journal_write(const char* call, int fd, long result, long long offset,
                          const struct iovec* iov, int pieces) {
    if (journal_fd < 0 || fd <= 2) return;
    const int saved = errno;
    if (result >= 0 && offset < 0) offset = syscall(SYS_lseek, fd, 0L, SEEK_CUR) - result;
    errno = saved;
    journal_iov((struct Entry){call, fd, result, result < 0 ? errno : 0, offset, 0, fd_path(fd), ""},
                iov, pieces, result > 0 ? (size_t)result : 0);
}

/* The open flags that a stdio mode stands for. */
static int stream_flags(const char* mode) {
    int flags = mode[0] == 'r' ? O_RDONLY : O_WRONLY | O_CREAT | (mode[0] == 'w' ? O_TRUNC : O_APPEND);
    for (const char* m = mode + 1; *m != '\0'; ++m) {
        if (*m == '+') flags = (flags & ~O_ACCMODE) | O_RDWR;
        if (*m == 'x') flags |= O_EXCL;
    }
    return flags;
}

#define REAL(name)                        \
    static __typeof__(name)* real_##name; \
    if (real_##name == NULL) real_##name = (__typeof__(name)*)dlsym(RTLD_NEXT, #name)

#define FAIL_WITH(error, value) \
    do {                        \
        errno = (error);        \
        return (value);         \
    } while (0)

/* ---- opening ---- */

static mode_t mode_argument(int flags, va_list args) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

EXPORT int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_argument(flags, args);
    va_end(args);
    int error = count("open", path);
    if (error) FAIL_WITH(error, -1);
    REAL(open);
    int fd = real_open(path, flags, mode);
    journal_name_call("open", fd, flags, path, "");
    remember(fd, path);
    return fd;
}

EXPORT int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_argument(flags, args);
    va_end(args);
    int error = count("open64", path);
    if (error) FAIL_WITH(error, -1);
    REAL(open64);
    int fd = real_open64(path, flags, mode);
    journal_name_call("open64", fd, flags, path, "");
    remember(fd, path);
    return fd;
}

EXPORT int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_argument(flags, args);
    va_end(args);
    int error = count("openat", path);
    if (error) FAIL_WITH(error, -1);
    REAL(openat);
    int fd = real_openat(dirfd, path, flags, mode);
    char where[path_size];
    journal_name_call("openat", fd, flags, resolved(dirfd, path, where), "");
    remember(fd, path);
    return fd;
}

EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_argument(flags, args);
    va_end(args);
    int error = count("openat64", path);
    if (error) FAIL_WITH(error, -1);
    REAL(openat64);
    int fd = real_openat64(dirfd, path, flags, mode);
    char where[path_size];
    journal_name_call("openat64", fd, flags, resolved(dirfd, path, where), "");
    remember(fd, path);
    return fd;
}

EXPORT int creat(const char* path, mode_t mode) {
    int error = count("creat", path);
    if (error) FAIL_WITH(error, -1);
    REAL(creat);
    int fd = real_creat(path, mode);
    journal_name_call("creat", fd, O_WRONLY | O_CREAT | O_TRUNC, path, "");
    remember(fd, path);
    return fd;
}

EXPORT int creat64(const char* path, mode_t mode) {
    int error = count("creat64", path);
    if (error) FAIL_WITH(error, -1);
    REAL(creat64);
    int fd = real_creat64(path, mode);
    journal_name_call("creat64", fd, O_WRONLY | O_CREAT | O_TRUNC, path, "");
    remember(fd, path);
    return fd;
}

EXPORT FILE* fopen(const char* path, const char* mode) {
    int error = count("fopen", path);
    if (error) FAIL_WITH(error, NULL);
    REAL(fopen);
    FILE* file = real_fopen(path, mode);
    journal_name_call("fopen", file != NULL ? fileno(file) : -1, stream_flags(mode), path, "");
    if (file != NULL) remember(fileno(file), path);
    return file;
}

EXPORT FILE* fopen64(const char* path, const char* mode) {
    int error = count("fopen64", path);
    if (error) FAIL_WITH(error, NULL);
    REAL(fopen64);
    FILE* file = real_fopen64(path, mode);
    journal_name_call("fopen64", file != NULL ? fileno(file) : -1, stream_flags(mode), path, "");
    if (file != NULL) remember(fileno(file), path);
    return file;
}

/* ---- reading and writing ---- */

EXPORT ssize_t read(int fd, void* buffer, size_t size) {
    int error = count_fd("read", fd);
    if (error) FAIL_WITH(error, -1);
    REAL(read);
    ssize_t got = real_read(fd, buffer, size);
    journal_fd_call("read", fd, got, 0);
    return got;
}

EXPORT ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
    int error = count_fd("pread", fd);
    if (error) FAIL_WITH(error, -1);
    REAL(pread);
    ssize_t got = real_pread(fd, buffer, size, offset);
    journal_fd_call("pread", fd, got, 0);
    return got;
}

EXPORT ssize_t pread64(int fd, void* buffer, size_t size, off64_t offset) {
    int error = count_fd("pread64", fd);
    if (error) FAIL_WITH(error, -1);
    REAL(pread64);
    ssize_t got = real_pread64(fd, buffer, size, offset);
    journal_fd_call("pread64", fd, got, 0);
    return got;
}

EXPORT ssize_t readv(int fd, const struct iovec* iov, int iovcnt) {
    int error = count_fd("readv", fd);
    if (error) FAIL_WITH(error, -1);
    REAL(readv);
    ssize_t got = real_readv(fd, iov, iovcnt);
    journal_fd_call("readv", fd, got, 0);
    return got;
}

EXPORT ssize_t write(int fd, const void* bytes, size_t size) {
    int error = count_fd("write", fd);
    if (error) FAIL_WITH(error, -1);
    REAL(write);
    ssize_t put = real_write(fd, bytes, size);
    struct iovec piece = {(void*)bytes, size};
    journal_write("write", fd, put, -1, &piece, 1);
    return put;
}

EXPORT ssize_t pwrite(int fd, const void* bytes, size_t size, off_t offset) {
    int error = count_fd("pwrite", fd);
    if (error) FAIL_WITH(error, -1);
    REAL(pwrite);
    ssize_t put = real_pwrite(fd, bytes, size, offset);
    struct iovec piece = {(void*)bytes, size};
    journal_write("pwrite", fd, put, offset, &piece, 1);
    return put;
}

EXPORT ssize_t pwrite64(int fd, const void* bytes, size_t size, off64_t offset) {
    int error = count_fd("pwrite64", fd);
    if (error) FAIL_WITH(error, -1);
    REAL(pwrite64);
    ssize_t put = real_pwrite64(fd, bytes, size, offset);
    struct iovec piece = {(void*)bytes, size};
    journal_write("pwrite64", fd, put, offset, &piece, 1);
    return put;
}

EXPORT ssize_t writev(int fd, const struct iovec* iov, int iovcnt) {
    int error = count_fd("writev", fd);
    if (error) FAIL_WITH(error, -1);
    REAL(writev);
    ssize_t put = real_writev(fd, iov, iovcnt);
    journal_write("writev", fd, put, -1, iov, iovcnt);
    return put;
}

/* ---- closing: the descriptor is gone whatever close(2) returns ---- */

EXPORT int close(int fd) {
    int error = count_fd("close", fd);
    REAL(close);
    int result = real_close(fd);
    journal_fd_call("close", fd, result, 0);
    if (fd > 2) forget(fd);
    if (error) FAIL_WITH(error, -1);
    return result;
}

EXPORT int fclose(FILE* file) {
    int fd = fileno(file);
    int error = count_fd("fclose", fd);
    REAL(fclose);
    int result = real_fclose(file);
    journal_fd_call("fclose", fd, result, 0);
    if (fd > 2) forget(fd);
    if (error) FAIL_WITH(error, EOF);
    return result;
}

/* ---- names ---- */

EXPORT int rename(const char* from, const char* to) {
    int error = count2("rename", from, to);
    if (error) FAIL_WITH(error, -1);
    REAL(rename);
    int result = real_rename(from, to);
    journal_name_call("rename", result, 0, from, to);
    return result;
}

EXPORT int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    int error = count2("renameat", from, to);
    if (error) FAIL_WITH(error, -1);
    REAL(renameat);
    int result = real_renameat(from_dir, from, to_dir, to);
    char where[path_size], where_to[path_size];
    journal_name_call("renameat", result, 0, resolved(from_dir, from, where),
                      resolved(to_dir, to, where_to));
    return result;
}

EXPORT int renameat2(int from_dir, const char* from, int to_dir, const char* to,
                     unsigned int flags) {
    int error = count2("renameat2", from, to);
    if (error) FAIL_WITH(error, -1);
    REAL(renameat2);
    int result = real_renameat2(from_dir, from, to_dir, to, flags);
    char where[path_size], where_to[path_size];
    journal_name_call("renameat2", result, flags, resolved(from_dir, from, where),
                      resolved(to_dir, to, where_to));
    return result;
}

EXPORT int link(const char* from, const char* to) {
    int error = count2("link", from, to);
    if (error) FAIL_WITH(error, -1);
    REAL(link);
    int result = real_link(from, to);
    journal_name_call("link", result, 0, from, to);
    return result;
}

EXPORT int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    int error = count2("linkat", from, to);
    if (error) FAIL_WITH(error, -1);
    REAL(linkat);
    int result = real_linkat(from_dir, from, to_dir, to, flags);
    char where[path_size], where_to[path_size];
    journal_name_call("linkat", result, flags, resolved(from_dir, from, where),
                      resolved(to_dir, to, where_to));
    return result;
}

EXPORT int unlink(const char* path) {
    int error = count("unlink", path);
    if (error) FAIL_WITH(error, -1);
    REAL(unlink);
    int result = real_unlink(path);
    journal_name_call("unlink", result, 0, path, "");
    return result;
}

EXPORT int unlinkat(int dirfd, const char* path, int flags) {
    int error = count("unlinkat", path);
    if (error) FAIL_WITH(error, -1);
    REAL(unlinkat);
    int result = real_unlinkat(dirfd, path, flags);
    char where[path_size];
    journal_name_call("unlinkat", result, flags, resolved(dirfd, path, where), "");
    return result;
}

EXPORT int remove(const char* path) {
    int error = count("remove", path);
    if (error) FAIL_WITH(error, -1);
    REAL(remove);
    int result = real_remove(path);
    journal_name_call("remove", result, 0, path, "");
    return result;
}

/* ---- syncing and attributes ---- */

EXPORT int fsync(int fd) {
    int error = count_fd("fsync", fd);
    if (error) FAIL_WITH(error, -1);
    REAL(fsync);
    int result = real_fsync(fd);
    journal_fd_call("fsync", fd, result, 0);
    return result;
}

EXPORT int fdatasync(int fd) {
    int error = count_fd("fdatasync", fd);
    if (error) FAIL_WITH(error, -1);
    REAL(fdatasync);
    int result = real_fdatasync(fd);
    journal_fd_call("fdatasync", fd, result, 0);
    return result;
}

EXPORT int syncfs(int fd) {
    int error = count_fd("syncfs", fd);
    if (error) FAIL_WITH(error, -1);
    REAL(syncfs);
    int result = real_syncfs(fd);
    journal_fd_call("syncfs", fd, result, 0);
    return result;
}

EXPORT int ftruncate(int fd, off_t length) {
    int error = count_fd("ftruncate", fd);
    if (error) FAIL_WITH(error, -1);
    REAL(ftruncate);
    int result = real_ftruncate(fd, length);
    journal_fd_call("ftruncate", fd, result, length);
    return result;
}

EXPORT int fchmod(int fd, mode_t mode) {
    int error = count_fd("fchmod", fd);
    if (error) FAIL_WITH(error, -1);
    REAL(fchmod);
    int result = real_fchmod(fd, mode);
    journal_fd_call("fchmod", fd, result, mode);
    return result;
}

EXPORT int fchown(int fd, uid_t owner, gid_t group) {
    int error = count_fd("fchown", fd);
    if (error) FAIL_WITH(error, -1);
    REAL(fchown);
    int result = real_fchown(fd, owner, group);
    journal_fd_call("fchown", fd, result, 0);
    return result;
}

EXPORT int fstat(int fd, struct stat* info) {
    int error = count_fd("fstat", fd);
    if (error) FAIL_WITH(error, -1);
    REAL(fstat);
    int result = real_fstat(fd, info);
    journal_fd_call("fstat", fd, result, 0);
    return result;
}

EXPORT int fstat64(int fd, struct stat64* info) {
    int error = count_fd("fstat64", fd);
    if (error) FAIL_WITH(error, -1);
    REAL(fstat64);
    int result = real_fstat64(fd, info);
    journal_fd_call("fstat64", fd, result, 0);
    return result;
}

EXPORT int fstatat(int dirfd, const char* path, struct stat* info, int flags) {
    /* An empty path with AT_EMPTY_PATH is an fstat of dirfd. */
    int error = path[0] == '\0' ? count_fd("fstatat", dirfd) : count("fstatat", path);
    if (error) FAIL_WITH(error, -1);
    REAL(fstatat);
    int result = real_fstatat(dirfd, path, info, flags);
    char where[path_size];
    if (path[0] == '\0')
        journal_fd_call("fstatat", dirfd, result, flags);
    else if (journal_fd >= 0)
        journal_name_call("fstatat", result, flags, resolved(dirfd, path, where), "");
    return result;
}

EXPORT int fstatat64(int dirfd, const char* path, struct stat64* info, int flags) {
    int error = path[0] == '\0' ? count_fd("fstatat64", dirfd) : count("fstatat64", path);
    if (error) FAIL_WITH(error, -1);
    REAL(fstatat64);
    int result = real_fstatat64(dirfd, path, info, flags);
    char where[path_size];
    if (path[0] == '\0')
        journal_fd_call("fstatat64", dirfd, result, flags);
    else if (journal_fd >= 0)
        journal_name_call("fstatat64", result, flags, resolved(dirfd, path, where), "");
    return result;
}

EXPORT int stat(const char* path, struct stat* info) {
    int error = count("stat", path);
    if (error) FAIL_WITH(error, -1);
    REAL(stat);
    int result = real_stat(path, info);
    journal_name_call("stat", result, 0, path, "");
    return result;
}

EXPORT int stat64(const char* path, struct stat64* info) {
    int error = count("stat64", path);
    if (error) FAIL_WITH(error, -1);
    REAL(stat64);
    int result = real_stat64(path, info);
    journal_name_call("stat64", result, 0, path, "");
    return result;
}

EXPORT int lstat(const char* path, struct stat* info) {
    int error = count("lstat", path);
    if (error) FAIL_WITH(error, -1);
    REAL(lstat);
    int result = real_lstat(path, info);
    journal_name_call("lstat", result, 0, path, "");
    return result;
}

EXPORT int lstat64(const char* path, struct stat64* info) {
    int error = count("lstat64", path);
    if (error) FAIL_WITH(error, -1);
    REAL(lstat64);
    int result = real_lstat64(path, info);
    journal_name_call("lstat64", result, 0, path, "");
    return result;
}

/* ---- directory streams, served here so that each system call is seen ---- */

struct ShimDir {
    int fd;
    size_t next;
    size_t end;
    struct dirent64 entry;
    char buffer[32768];
};

struct linux_dirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

static DIR* new_stream(int fd) {
    struct ShimDir* dir = calloc(1, sizeof *dir);
    if (dir == NULL) {
        syscall(SYS_close, fd);
        FAIL_WITH(ENOMEM, NULL);
    }
    dir->fd = fd;
    return (DIR*)dir;
}

EXPORT DIR* opendir(const char* path) {
    int error = count("opendir", path);
    if (error) FAIL_WITH(error, NULL);
    long fd = syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
    journal_name_call("opendir", fd, O_RDONLY | O_DIRECTORY, path, "");
    if (fd < 0) return NULL;
    remember((int)fd, path);
    return new_stream((int)fd);
}

EXPORT DIR* fdopendir(int fd) { return new_stream(fd); }

EXPORT int dirfd(DIR* stream) { return ((struct ShimDir*)stream)->fd; }

EXPORT void rewinddir(DIR* stream) {
    struct ShimDir* dir = (struct ShimDir*)stream;
    syscall(SYS_lseek, dir->fd, 0L, SEEK_SET);
    dir->next = dir->end = 0;
}

static struct dirent64* next_entry(struct ShimDir* dir) {
    if (dir->next >= dir->end) {
        int error = count_fd("getdents64", dir->fd);
        if (error) FAIL_WITH(error, NULL);
        long got = syscall(SYS_getdents64, dir->fd, dir->buffer, sizeof dir->buffer);
        journal_fd_call("getdents64", dir->fd, got, 0);
        if (got <= 0) return NULL;
        dir->next = 0;
        dir->end = (size_t)got;
    }
    const struct linux_dirent64* raw = (const void*)(dir->buffer + dir->next);
    dir->next += raw->d_reclen;
    dir->entry.d_ino = raw->d_ino;
    dir->entry.d_off = raw->d_off;
    dir->entry.d_reclen = sizeof dir->entry;
    dir->entry.d_type = raw->d_type;
    snprintf(dir->entry.d_name, sizeof dir->entry.d_name, "%s", raw->d_name);
    return &dir->entry;
}

/* struct dirent and struct dirent64 are laid out alike on the 64-bit hosts this runs on. */
_Static_assert(sizeof(struct dirent) == sizeof(struct dirent64), "dirent differs from dirent64");

EXPORT struct dirent* readdir(DIR* stream) {
    return (struct dirent*)next_entry((struct ShimDir*)stream);
}

EXPORT struct dirent64* readdir64(DIR* stream) { return next_entry((struct ShimDir*)stream); }

EXPORT int closedir(DIR* stream) {
    struct ShimDir* dir = (struct ShimDir*)stream;
    int error = count_fd("closedir", dir->fd);
    long result = syscall(SYS_close, dir->fd);
    journal_fd_call("closedir", dir->fd, result, 0);
    forget(dir->fd);
    free(dir);
    if (error) FAIL_WITH(error, -1);
    return (int)result;
}
