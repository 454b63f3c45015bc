/* The least work that any program rebuilding MAIL.DAT from the message files of the
 * current directory must do, for the mailfix benchmark to time mailfix against:
 *
 *   - one read of the directory;
 *   - the files whose names are all digits, in numeric order, each opened for reading
 *     and writing, its first 256 bytes read, closed;
 *   - every list file (NAME.DIS, any case) that exists read once;
 *   - one 256-byte record written per message, the writes batched, and the header
 *     record; MAIL.DAT synced (unless --no-sync) and closed.
 *
 * It parses nothing: each record is the message's first 256 bytes as they stand.
 *
 * Usage: floor [--no-sync]     (in the mail directory)
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

enum { record_size = 256, batch_records = 256 };

struct message {
    unsigned long long number;
    char *name;
};

static int by_number(const void *a, const void *b) {
    const struct message *x = a, *y = b;
    if (x->number != y->number) return x->number < y->number ? -1 : 1;
    return strcmp(x->name, y->name);
}

static int all_digits(const char *name) {
    if (*name == '\0') return 0;
    for (; *name; ++name)
        if (*name < '0' || *name > '9') return 0;
    return 1;
}

static int is_list_file(const char *name) {
    size_t n = strlen(name);
    return n > 4 && strcasecmp(name + n - 4, ".DIS") == 0;
}

static void fail(const char *what) {
    perror(what);
    exit(1);
}

static void *grow(void *p, size_t *capacity, size_t size) {
    *capacity = *capacity ? *capacity * 2 : 1024;
    p = realloc(p, *capacity * size);
    if (!p) fail("realloc");
    return p;
}

int main(int argc, char **argv) {
    int sync_index = !(argc > 1 && strcmp(argv[1], "--no-sync") == 0);

    struct message *messages = NULL;
    size_t message_count = 0, message_capacity = 0;
    char **lists = NULL;
    size_t list_count = 0, list_capacity = 0;

    DIR *dir = opendir(".");
    if (!dir) fail(".");
    struct dirent *entry;
    while ((entry = readdir(dir)) != NULL) {
        if (all_digits(entry->d_name)) {
            if (message_count == message_capacity)
                messages = grow(messages, &message_capacity, sizeof *messages);
            messages[message_count].number = strtoull(entry->d_name, NULL, 10);
            messages[message_count].name = strdup(entry->d_name);
            ++message_count;
        } else if (is_list_file(entry->d_name)) {
            if (list_count == list_capacity) lists = grow(lists, &list_capacity, sizeof *lists);
            lists[list_count++] = strdup(entry->d_name);
        }
    }
    closedir(dir);
    qsort(messages, message_count, sizeof *messages, by_number);

    int index = open("MAIL.DAT", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (index < 0) fail("MAIL.DAT");
    static char batch[batch_records * record_size];
    size_t in_batch = 0;
    off_t next_offset = record_size; /* record 0, the header, is written last */
    for (size_t i = 0; i < message_count; ++i) {
        int fd = open(messages[i].name, O_RDWR | O_CLOEXEC);
        if (fd < 0) fail(messages[i].name);
        char *record = batch + in_batch * record_size;
        ssize_t got = read(fd, record, record_size);
        if (got < 0) fail(messages[i].name);
        if (got < record_size) memset(record + got, 0, (size_t)(record_size - got));
        close(fd);
        if (++in_batch == batch_records || i + 1 == message_count) {
            size_t bytes = in_batch * record_size;
            if (pwrite(index, batch, bytes, next_offset) != (ssize_t)bytes) fail("MAIL.DAT");
            next_offset += (off_t)bytes;
            in_batch = 0;
        }
    }
    static char text[4096];
    for (size_t i = 0; i < list_count; ++i) {
        int fd = open(lists[i], O_RDONLY | O_CLOEXEC);
        if (fd < 0) fail(lists[i]);
        ssize_t got;
        while ((got = read(fd, text, sizeof text)) > 0) {
        }
        if (got < 0) fail(lists[i]);
        close(fd);
    }
    char header[record_size] = {0};
    if (pwrite(index, header, record_size, 0) != record_size) fail("MAIL.DAT");
    if (sync_index && fsync(index) != 0) fail("MAIL.DAT");
    if (close(index) != 0) fail("MAIL.DAT");
    printf("%zu messages, %zu list files\n", message_count, list_count);
    return 0;
}
