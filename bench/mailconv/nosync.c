/* Preloaded into mailconv by its benchmark for the figures "with the sync left out":
 * every call that makes written data durable returns at once, successful. */
#define _GNU_SOURCE
#include <unistd.h>

int fsync(int fd) { (void)fd; return 0; }
int fdatasync(int fd) { (void)fd; return 0; }
int syncfs(int fd) { (void)fd; return 0; }
void sync(void) {}
