/* Preloaded into mailconv by its benchmark for the figures "with the sync left out":
 * every call that makes written data or names durable returns at once, successful:
 * fsync and fdatasync of files and of directories, syncfs and sync. */
#define _GNU_SOURCE
#include <unistd.h>

int fsync(int fd) { (void)fd; return 0; }
int fdatasync(int fd) { (void)fd; return 0; }
int syncfs(int fd) { (void)fd; return 0; }
void sync(void) {}
