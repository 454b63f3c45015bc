/* The least work that any program converting the message files of the current
 * directory in place must do, for the mailconv benchmark to time mailconv against:
 * for each message file (a name of digits only, found in one read of the directory),
 * read it, create NAME.tmp, write a 256-byte header and the old text, give it the old
 * file's mode and owner, close, rename it over the old name; then one sync of the
 * file system (unless --no-sync).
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

enum { header_size = 256 };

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

int main(int argc, char **argv) {
    int sync_all = !(argc > 1 && strcmp(argv[1], "--no-sync") == 0);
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
        char temporary[300];
        snprintf(temporary, sizeof temporary, "%s.tmp", name);
        int out = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out < 0) fail(temporary);
        struct iovec pieces[2] = {{header, header_size}, {text, size}};
        if (writev(out, pieces, 2) != (ssize_t)(header_size + size)) fail(temporary);
        if (fchown(out, st.st_uid, st.st_gid) != 0) fail(temporary);
        if (fchmod(out, st.st_mode & 07777) != 0) fail(temporary);
        if (close(out) != 0) fail(temporary);
        close(in);
        if (rename(temporary, name) != 0) fail(name);
        ++converted;
    }
    closedir(dir);
    if (sync_all) {
        int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (here < 0 || syncfs(here) != 0) fail("syncfs");
        close(here);
    }
    printf("%zu messages\n", converted);
    return 0;
}
