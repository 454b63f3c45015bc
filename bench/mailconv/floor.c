/* The least work that any program converting the message files of the current
 * directory in place must do without losing a message at a power cut, for the mailconv
 * benchmark to time mailconv against. In batches of 256 message files (names of digits
 * only, found in one read of the directory): for each, read it, create NAME.tmp, write
 * a 256-byte header and the old text, give it the old file's mode and owner, close;
 * then one sync of the file system, through a handle opened at the start, so that every
 * copy is on the disk before any of them replaces its message file; then rename each
 * copy over its old name. At the end one fsync of the directory puts the last renames
 * on the disk. With --no-sync neither sync is made.
 *
 * It formats nothing: the header is 256 bytes of blanks ending in NUL CR LF, and the
 * index is neither read nor written.
 *
 * Usage: floor [--no-sync]     (in the mail directory)
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

enum { header_size = 256, batch_size = 256, name_size = 256 };

static void fail(const char *what) {
    perror(what);
    exit(1);
}

static int all_digits(const char *name) {
    if (*name == '\0') return 0;
    for (; *name; ++name)
        if (*name < '0' || *name > '9') return 0;
    return 1;
}

/* Renames the copies of the batch over their message files. */
static void rename_batch(char (*names)[name_size], size_t count) {
    char temporary[name_size + 4];
    for (size_t i = 0; i < count; ++i) {
        snprintf(temporary, sizeof temporary, "%.255s.tmp", names[i]);
        if (rename(temporary, names[i]) != 0) fail(names[i]);
    }
}

int main(int argc, char **argv) {
    int sync_all = !(argc > 1 && strcmp(argv[1], "--no-sync") == 0);
    static char batch[batch_size][name_size];
    size_t in_batch = 0;
    int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (here < 0) fail(".");
    char header[header_size];
    memset(header, ' ', header_size);
    memcpy(header + header_size - 3, "\0\r\n", 3);
    size_t capacity = 1 << 16;
    char *text = malloc(capacity);
    if (!text) fail("malloc");

    DIR *dir = opendir(".");
    if (!dir) fail(".");
    size_t converted = 0;
    struct dirent *entry;
    while ((entry = readdir(dir)) != NULL) {
        const char *name = entry->d_name;
        if (!all_digits(name)) continue;
        int in = open(name, O_RDONLY | O_CLOEXEC);
        if (in < 0) fail(name);
        struct stat st;
        if (fstat(in, &st) != 0) fail(name);
        size_t size = 0;
        for (;;) {
            if (size == capacity) {
                capacity *= 2;
                text = realloc(text, capacity);
                if (!text) fail("realloc");
            }
            ssize_t got = read(in, text + size, capacity - size);
            if (got < 0) fail(name);
            if (got == 0) break;
            size += (size_t)got;
        }
        char temporary[name_size + 4];
        snprintf(temporary, sizeof temporary, "%s.tmp", name);
        int out = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out < 0) fail(temporary);
        struct iovec pieces[2] = {{header, header_size}, {text, size}};
        if (writev(out, pieces, 2) != (ssize_t)(header_size + size)) fail(temporary);
        if (fchown(out, st.st_uid, st.st_gid) != 0) fail(temporary);
        if (fchmod(out, st.st_mode & 07777) != 0) fail(temporary);
        if (close(out) != 0) fail(temporary);
        close(in);
        snprintf(batch[in_batch++], name_size, "%s", name);
        if (in_batch == batch_size) {
            if (sync_all && syncfs(here) != 0) fail("syncfs");
            rename_batch(batch, in_batch);
            in_batch = 0;
        }
        ++converted;
    }
    closedir(dir);
    if (in_batch > 0) {
        if (sync_all && syncfs(here) != 0) fail("syncfs");
        rename_batch(batch, in_batch);
    }
    if (sync_all && fsync(here) != 0) fail("fsync");
    close(here);
    printf("%zu messages\n", converted);
    return 0;
}
