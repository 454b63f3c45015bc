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
 * is tested by pointing it at /dev/full or a closed pipe instead. */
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
    if (report == NULL) return 0;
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
    remember(fd, path);
    return fd;
}

EXPORT int creat(const char* path, mode_t mode) {
    int error = count("creat", path);
    if (error) FAIL_WITH(error, -1);
    REAL(creat);
    int fd = real_creat(path, mode);
    remember(fd, path);
    return fd;
}

EXPORT int creat64(const char* path, mode_t mode) {
    int error = count("creat64", path);
    if (error) FAIL_WITH(error, -1);
    REAL(creat64);
    int fd = real_creat64(path, mode);
    remember(fd, path);
    return fd;
}

EXPORT FILE* fopen(const char* path, const char* mode) {
    int error = count("fopen", path);
    if (error) FAIL_WITH(error, NULL);
    REAL(fopen);
    FILE* file = real_fopen(path, mode);
    if (file != NULL) remember(fileno(file), path);
    return file;
}

EXPORT FILE* fopen64(const char* path, const char* mode) {
    int error = count("fopen64", path);
    if (error) FAIL_WITH(error, NULL);
    REAL(fopen64);
    FILE* file = real_fopen64(path, mode);
    if (file != NULL) remember(fileno(file), path);
    return file;
}

/* ---- reading and writing ---- */

EXPORT ssize_t read(int fd, void* buffer, size_t size) {
    int error = count_fd("read", fd);
    if (error) FAIL_WITH(error, -1);
    REAL(read);
    return real_read(fd, buffer, size);
}

EXPORT ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
    int error = count_fd("pread", fd);
    if (error) FAIL_WITH(error, -1);
    REAL(pread);
    return real_pread(fd, buffer, size, offset);
}

EXPORT ssize_t pread64(int fd, void* buffer, size_t size, off64_t offset) {
    int error = count_fd("pread64", fd);
    if (error) FAIL_WITH(error, -1);
    REAL(pread64);
    return real_pread64(fd, buffer, size, offset);
}

EXPORT ssize_t readv(int fd, const struct iovec* iov, int iovcnt) {
    int error = count_fd("readv", fd);
    if (error) FAIL_WITH(error, -1);
    REAL(readv);
    return real_readv(fd, iov, iovcnt);
}

EXPORT ssize_t write(int fd, const void* bytes, size_t size) {
    int error = count_fd("write", fd);
    if (error) FAIL_WITH(error, -1);
    REAL(write);
    return real_write(fd, bytes, size);
}

EXPORT ssize_t pwrite(int fd, const void* bytes, size_t size, off_t offset) {
    int error = count_fd("pwrite", fd);
    if (error) FAIL_WITH(error, -1);
    REAL(pwrite);
    return real_pwrite(fd, bytes, size, offset);
}

EXPORT ssize_t pwrite64(int fd, const void* bytes, size_t size, off64_t offset) {
    int error = count_fd("pwrite64", fd);
    if (error) FAIL_WITH(error, -1);
    REAL(pwrite64);
    return real_pwrite64(fd, bytes, size, offset);
}

EXPORT ssize_t writev(int fd, const struct iovec* iov, int iovcnt) {
    int error = count_fd("writev", fd);
    if (error) FAIL_WITH(error, -1);
    REAL(writev);
    return real_writev(fd, iov, iovcnt);
}

/* ---- closing: the descriptor is gone whatever close(2) returns ---- */

EXPORT int close(int fd) {
    int error = count_fd("close", fd);
    REAL(close);
    int result = real_close(fd);
    if (fd > 2) forget(fd);
    if (error) FAIL_WITH(error, -1);
    return result;
}

EXPORT int fclose(FILE* file) {
    int fd = fileno(file);
    int error = count_fd("fclose", fd);
    REAL(fclose);
    int result = real_fclose(file);
    if (fd > 2) forget(fd);
    if (error) FAIL_WITH(error, EOF);
    return result;
}

/* ---- names ---- */

EXPORT int rename(const char* from, const char* to) {
    int error = count2("rename", from, to);
    if (error) FAIL_WITH(error, -1);
    REAL(rename);
    return real_rename(from, to);
}

EXPORT int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    int error = count2("renameat", from, to);
    if (error) FAIL_WITH(error, -1);
    REAL(renameat);
    return real_renameat(from_dir, from, to_dir, to);
}

EXPORT int renameat2(int from_dir, const char* from, int to_dir, const char* to,
                     unsigned int flags) {
    int error = count2("renameat2", from, to);
    if (error) FAIL_WITH(error, -1);
    REAL(renameat2);
    return real_renameat2(from_dir, from, to_dir, to, flags);
}

EXPORT int link(const char* from, const char* to) {
    int error = count2("link", from, to);
    if (error) FAIL_WITH(error, -1);
    REAL(link);
    return real_link(from, to);
}

EXPORT int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    int error = count2("linkat", from, to);
    if (error) FAIL_WITH(error, -1);
    REAL(linkat);
    return real_linkat(from_dir, from, to_dir, to, flags);
}

EXPORT int unlink(const char* path) {
    int error = count("unlink", path);
    if (error) FAIL_WITH(error, -1);
    REAL(unlink);
    return real_unlink(path);
}

EXPORT int unlinkat(int dirfd, const char* path, int flags) {
    int error = count("unlinkat", path);
    if (error) FAIL_WITH(error, -1);
    REAL(unlinkat);
    return real_unlinkat(dirfd, path, flags);
}

EXPORT int remove(const char* path) {
    int error = count("remove", path);
    if (error) FAIL_WITH(error, -1);
    REAL(remove);
    return real_remove(path);
}

/* ---- syncing and attributes ---- */

EXPORT int fsync(int fd) {
    int error = count_fd("fsync", fd);
    if (error) FAIL_WITH(error, -1);
    REAL(fsync);
    return real_fsync(fd);
}

EXPORT int fdatasync(int fd) {
    int error = count_fd("fdatasync", fd);
    if (error) FAIL_WITH(error, -1);
    REAL(fdatasync);
    return real_fdatasync(fd);
}

EXPORT int syncfs(int fd) {
    int error = count_fd("syncfs", fd);
    if (error) FAIL_WITH(error, -1);
    REAL(syncfs);
    return real_syncfs(fd);
}

EXPORT int ftruncate(int fd, off_t length) {
    int error = count_fd("ftruncate", fd);
    if (error) FAIL_WITH(error, -1);
    REAL(ftruncate);
    return real_ftruncate(fd, length);
}

EXPORT int fchmod(int fd, mode_t mode) {
    int error = count_fd("fchmod", fd);
    if (error) FAIL_WITH(error, -1);
    REAL(fchmod);
    return real_fchmod(fd, mode);
}

EXPORT int fchown(int fd, uid_t owner, gid_t group) {
    int error = count_fd("fchown", fd);
    if (error) FAIL_WITH(error, -1);
    REAL(fchown);
    return real_fchown(fd, owner, group);
}

EXPORT int fstat(int fd, struct stat* info) {
    int error = count_fd("fstat", fd);
    if (error) FAIL_WITH(error, -1);
    REAL(fstat);
    return real_fstat(fd, info);
}

EXPORT int fstat64(int fd, struct stat64* info) {
    int error = count_fd("fstat64", fd);
    if (error) FAIL_WITH(error, -1);
    REAL(fstat64);
    return real_fstat64(fd, info);
}

EXPORT int fstatat(int dirfd, const char* path, struct stat* info, int flags) {
    /* An empty path with AT_EMPTY_PATH is an fstat of dirfd. */
    int error = path[0] == '\0' ? count_fd("fstatat", dirfd) : count("fstatat", path);
    if (error) FAIL_WITH(error, -1);
    REAL(fstatat);
    return real_fstatat(dirfd, path, info, flags);
}

EXPORT int fstatat64(int dirfd, const char* path, struct stat64* info, int flags) {
    int error = path[0] == '\0' ? count_fd("fstatat64", dirfd) : count("fstatat64", path);
    if (error) FAIL_WITH(error, -1);
    REAL(fstatat64);
    return real_fstatat64(dirfd, path, info, flags);
}

EXPORT int stat(const char* path, struct stat* info) {
    int error = count("stat", path);
    if (error) FAIL_WITH(error, -1);
    REAL(stat);
    return real_stat(path, info);
}

EXPORT int stat64(const char* path, struct stat64* info) {
    int error = count("stat64", path);
    if (error) FAIL_WITH(error, -1);
    REAL(stat64);
    return real_stat64(path, info);
}

EXPORT int lstat(const char* path, struct stat* info) {
    int error = count("lstat", path);
    if (error) FAIL_WITH(error, -1);
    REAL(lstat);
    return real_lstat(path, info);
}

EXPORT int lstat64(const char* path, struct stat64* info) {
    int error = count("lstat64", path);
    if (error) FAIL_WITH(error, -1);
    REAL(lstat64);
    return real_lstat64(path, info);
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
    forget(dir->fd);
    free(dir);
    if (error) FAIL_WITH(error, -1);
    return (int)result;
}
