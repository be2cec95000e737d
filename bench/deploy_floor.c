// The file-system floor of a deploy: the least a program can do to create a given tree. It
// reads every folder and file of SOURCE into memory first (not timed), then creates the same
// folders and writes the same bytes below DEST with plain mkdir, open, write and close, and
// prints the milliseconds that took. With --sync it then syncs DEST's file system once, as a
// deploy does before it logs the files as deployed, and the time includes that sync.
//
//   deploy_floor [--sync] SOURCE DEST
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

struct entry {
  char* rel;    // path below SOURCE
  char* bytes;  // NULL for a folder
  size_t size;
};

static struct entry* entries;
static size_t count, capacity;
static size_t source_len;

static int collect(const char* path, const struct stat* st, int type, struct FTW* ftw) {
  (void)ftw;
  if (path[source_len] == '\0') return 0;  // SOURCE itself
  if (type != FTW_F && type != FTW_D) return 0;
  if (count == capacity) {
    capacity = capacity ? capacity * 2 : 4096;
    entries = realloc(entries, capacity * sizeof *entries);
  }
  struct entry* e = &entries[count++];
  e->rel = strdup(path + source_len + 1);
  e->bytes = NULL;
  e->size = 0;
  if (type == FTW_F) {
    e->size = (size_t)st->st_size;
    e->bytes = malloc(e->size + 1);
    int fd = open(path, O_RDONLY);
    if (fd < 0 || read(fd, e->bytes, e->size) != (ssize_t)e->size) {
      perror(path);
      exit(1);
    }
    close(fd);
  }
  return 0;
}

int main(int argc, char** argv) {
  int sync_at_end = argc > 1 && strcmp(argv[1], "--sync") == 0;
  if (sync_at_end) {
    --argc;
    ++argv;
  }
  if (argc != 3) {
    fprintf(stderr, "usage: deploy_floor [--sync] SOURCE DEST\n");
    return 2;
  }
  source_len = strlen(argv[1]);
  if (nftw(argv[1], collect, 64, FTW_PHYS) != 0) {
    perror("nftw");
    return 1;
  }
  if (chdir(argv[2]) != 0) {
    perror(argv[2]);
    return 1;
  }
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  // nftw visits a folder before what it holds, so each folder exists before its files.
  for (size_t i = 0; i < count; ++i) {
    struct entry* e = &entries[i];
    if (!e->bytes) {
      if (mkdir(e->rel, 0777) != 0 && errno != EEXIST) {
        perror(e->rel);
        return 1;
      }
      continue;
    }
    int fd = open(e->rel, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || write(fd, e->bytes, e->size) != (ssize_t)e->size || close(fd) != 0) {
      perror(e->rel);
      return 1;
    }
  }
  if (sync_at_end) {
    int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || syncfs(dir) != 0) {
      perror("syncfs");
      return 1;
    }
    close(dir);
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  printf("%.1f\n", (double)(t1.tv_sec - t0.tv_sec) * 1e3 + (double)(t1.tv_nsec - t0.tv_nsec) / 1e6);
  return 0;
}
