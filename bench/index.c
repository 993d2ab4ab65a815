/* The archive index's speed: indexing 10,000 corpus-sized files on all
 * cores against the ideal (cores x the one-thread oi2_read rate on the same
 * files), a re-index of the same files unchanged against the first run,
 * and a cone search on 100,000 granules against the same on 10,000.
 *
 *   oifits-bench-index FILE DIR RUNS
 *
 * FILE is copied 10,000 times under DIR/files; the granules of the cone
 * search are targets spread over the sky, 50 a file, in files written by
 * the library under DIR/sky10k and DIR/sky100k.  The indexes are SQLite
 * files in DIR. */
#include <dirent.h>
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "measure.h"
#include "oifits2.h"
#include "oifits2_index.h"

enum { NFILES = 10000, PER_FOLDER = 100, TARGETS = 50, QUERIES = 200 };

static char *path_of(const char *dir, const char *sub, int i) {
  static char buf[4096];
  snprintf(buf, sizeof buf, "%s/%s/%03d/f%05d.fits", dir, sub, i / PER_FOLDER, i);
  return buf;
}

static void make_folder(const char *dir, const char *sub, int i) {
  char buf[4096];
  snprintf(buf, sizeof buf, "%s/%s", dir, sub);
  mkdir(buf, 0777);
  snprintf(buf, sizeof buf, "%s/%s/%03d", dir, sub, i / PER_FOLDER);
  mkdir(buf, 0777);
}

static void copies(const char *file, const char *dir) {
  size_t size;
  char *bytes = file_contents(file, &size);
  for (int i = 0; i < NFILES; ++i) {
    make_folder(dir, "files", i);
    write_copy(path_of(dir, "files", i), bytes, size);
  }
  free(bytes);
}

/* A file of TARGETS targets at random places, one OI_VIS2 row each. */
static void sky_file(const char *path, unsigned *seed) {
  STATUS status = 0;
  oi2_dataset d = {0};
  oi2_target *t = (oi2_target *)oi2_table_new(OI2_TARGET, 2, TARGETS, 0, &status);
  oi2_wavelength *w = (oi2_wavelength *)oi2_table_new(OI2_WAVELENGTH, 2, 2, 0, &status);
  oi2_vis2 *v = (oi2_vis2 *)oi2_table_new(OI2_VIS2, 2, TARGETS, 2, &status);
  must(status, "building a sky file");
  strcpy(w->insname.value, "BENCH");
  w->eff_wave.data[0] = 2.0e-6f;
  w->eff_wave.data[1] = 2.2e-6f;
  strcpy(v->insname.value, "BENCH");
  strcpy(v->arrname.value, "NONE");
  for (int i = 0; i < TARGETS; ++i) {
    t->target_id.data[i] = i + 1;
    snprintf(t->target.data[i], OI2_TEXT_SIZE, "T%d", i);
    t->raep0.data[i] = 360.0 * rand_r(seed) / RAND_MAX;
    t->decep0.data[i] = asin(2.0 * rand_r(seed) / RAND_MAX - 1) * 180 / M_PI;
    v->target_id.data[i] = i + 1;
    v->mjd.data[i] = 60000.3;
    v->ucoord.data[i] = 30;
    v->vcoord.data[i] = 40;
  }
  oi2_dataset_add(&d, &t->head, &status);
  oi2_dataset_add(&d, &w->head, &status);
  oi2_dataset_add(&d, &v->head, &status);
  char name[4200];
  snprintf(name, sizeof name, "!%s", path);
  oi2_write(name, &d, &status);
  must(status, path);
  oi2_dataset_free(&d);
}

static double index_paths(const char *db, const char *const *paths, size_t n, int fresh,
                          int threads) {
  if (fresh) {
    char buf[4200];
    unlink(db);
    snprintf(buf, sizeof buf, "%s-wal", db);
    unlink(buf);
    snprintf(buf, sizeof buf, "%s-shm", db);
    unlink(buf);
  }
  oi2_index_options options = {threads, NULL, NULL};
  oi2_index_report report = {0};
  char message[OI2_INDEX_MESSAGE_SIZE];
  const double start = now();
  if (oi2_index_paths(db, paths, n, &options, &report, message) != 0 || report.unreadable) {
    fprintf(stderr, "oifits-bench-index: %s\n", report.unreadable ? "a file was unreadable"
                                                                   : message);
    exit(1);
  }
  const double t = now() - start;
  oi2_notes_clear(&report.errors);
  return t;
}

static double index_run(const char *db, const char *folder, int fresh, int threads) {
  const char *paths[] = {folder};
  return index_paths(db, paths, 1, fresh, threads);
}

static double read_rate(const char *dir, int n) {
  const double start = now();
  for (int i = 0; i < n; ++i) {
    oi2_dataset d = {0};
    STATUS status = 0;
    oi2_read(path_of(dir, "files", i), &d, &status);
    must(status, path_of(dir, "files", i));
    oi2_dataset_free(&d);
  }
  return n / (now() - start);
}

struct shared_reads {
  const char *dir;
  int next; /* the next file to read, taken under the lock */
  pthread_mutex_t lock;
};

static void *read_some(void *arg) {
  struct shared_reads *s = (struct shared_reads *)arg;
  char path[4096];
  for (;;) {
    pthread_mutex_lock(&s->lock);
    const int i = s->next < NFILES ? s->next++ : -1;
    if (i >= 0)
      snprintf(path, sizeof path, "%s", path_of(s->dir, "files", i)); /* its buffer is shared */
    pthread_mutex_unlock(&s->lock);
    if (i < 0)
      return NULL;
    oi2_dataset d = {0};
    STATUS status = 0;
    oi2_read(path, &d, &status);
    must(status, path);
    oi2_dataset_free(&d);
  }
}

/* Files a second that oi2_read alone reads of all NFILES on `threads`
 * threads: what the machine gives an indexer at most. */
static double read_rate_threads(const char *dir, int threads) {
  struct shared_reads s = {dir, 0, PTHREAD_MUTEX_INITIALIZER};
  pthread_t pool[256];
  const double start = now();
  for (int t = 0; t < threads; ++t)
    pthread_create(&pool[t], NULL, read_some, &s);
  for (int t = 0; t < threads; ++t)
    pthread_join(pool[t], NULL);
  return NFILES / (now() - start);
}

/* Seconds for QUERIES cone searches of radius 0.2 degree at random places. */
static double cones(const char *db, size_t *found) {
  unsigned seed = 7;
  *found = 0;
  const double start = now();
  for (int q = 0; q < QUERIES; ++q) {
    oi2_index_query query = {0};
    query.near = 1;
    query.ra = 360.0 * rand_r(&seed) / RAND_MAX;
    query.dec = asin(2.0 * rand_r(&seed) / RAND_MAX - 1) * 180 / M_PI;
    query.radius = 0.2;
    oi2_granules g = {0, NULL};
    char message[OI2_INDEX_MESSAGE_SIZE];
    if (oi2_index_find(db, &query, &g, message) != 0) {
      fprintf(stderr, "oifits-bench-index: %s\n", message);
      exit(1);
    }
    *found += g.count;
    oi2_granules_free(&g);
  }
  return now() - start;
}

int main(int argc, char *argv[]) {
  if (argc != 4) {
    fprintf(stderr, "usage: oifits-bench-index FILE DIR RUNS\n");
    return 2;
  }
  const char *dir = argv[2];
  const int runs = atoi(argv[3]);
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  mkdir(dir, 0777);
  copies(argv[1], dir);
  char folder[4096], db[4096];
  snprintf(folder, sizeof folder, "%s/files", dir);
  snprintf(db, sizeof db, "%s/files.db", dir);
  printf("index: %d copies of %s, %ld cores; medians of %d runs\n", NFILES, argv[1], cores,
         runs);

  double t1[64], t1i[64], tf[64], tr[64];
  read_rate(dir, NFILES); /* into the page cache */
  /* The one-thread rates of oi2_read and of the index on the same tenth of
   * the files, alternating, each run's ratio taken. */
  char subs[NFILES / 10 / PER_FOLDER][4200];
  const char *parts[NFILES / 10 / PER_FOLDER];
  for (int k = 0; k < NFILES / 10 / PER_FOLDER; ++k) {
    snprintf(subs[k], sizeof subs[k], "%s/%03d", folder, k);
    parts[k] = subs[k];
  }
  char one[4200];
  snprintf(one, sizeof one, "%s/one.db", dir);
  double own[64];
  for (int r = 0; r < runs; ++r) {
    t1[r] = read_rate(dir, NFILES / 10);
    t1i[r] = (NFILES / 10) / index_paths(one, parts, NFILES / 10 / PER_FOLDER, 1, 1);
    own[r] = t1i[r] / t1[r];
  }
  const double rate1 = median(t1, runs), rate1i = median(t1i, runs), ratio1 = median(own, runs);
  const int index_runs = runs < 3 ? runs : 3; /* a first run takes seconds */
  double ideal[64], reads[64], read_scale[64], of_reads[64];
  for (int r = 0; r < index_runs; ++r) { /* each against reads just before */
    const double read1 = read_rate(dir, NFILES / 10);
    reads[r] = read_rate_threads(dir, (int)cores);
    read_scale[r] = reads[r] / (cores * read1);
    tf[r] = index_run(db, folder, 1, 0);
    ideal[r] = (NFILES / tf[r]) / (cores * read1);
    of_reads[r] = (NFILES / tf[r]) / reads[r];
  }
  const double first = median(tf, index_runs), of_ideal = median(ideal, index_runs);
  for (int r = 0; r < runs; ++r)
    tr[r] = index_run(db, folder, 0, 0);
  const double again = median(tr, runs);
  const double rate = NFILES / first;
  printf("  read   oi2_read, one thread           %8.0f files/s\n", rate1);
  printf("  index  one thread                     %8.0f files/s\n", rate1i);
  printf("  index  / oi2_read, one thread each     %8.2f\n", ratio1);
  printf("  read   oi2_read, all cores            %8.0f files/s\n", median(reads, index_runs));
  printf("  read   all cores / (cores x one thread) %6.2f\n", median(read_scale, index_runs));
  printf("  index  all cores, first run           %8.0f files/s (%.2f s)\n", rate, first);
  printf("  goal   index / (cores x one-thread read) %6.2f (at least 0.50; %ld cores)\n",
         of_ideal, cores);
  printf("  index  / oi2_read, all cores each    %8.2f\n", median(of_reads, index_runs));
  printf("  index  unchanged, again               %8.3f s\n", again);
  printf("  goal   again / first run              %8.3f (at most 0.05)\n", again / first);

  const int sizes[2] = {10000, 100000};
  char dbs[2][4096];
  for (int s = 0; s < 2; ++s) {
    const char *sub = s ? "sky100k" : "sky10k";
    unsigned seed = 1;
    const int nfiles = sizes[s] / TARGETS;
    for (int i = 0; i < nfiles; ++i) {
      make_folder(dir, sub, i);
      sky_file(path_of(dir, sub, i), &seed);
    }
    snprintf(folder, sizeof folder, "%s/%s", dir, sub);
    snprintf(dbs[s], sizeof dbs[s], "%s/%s.db", dir, sub);
    index_run(dbs[s], folder, 1, 0);
  }
  /* The two sizes alternating, each run's ratio taken. */
  double t[2][64], ratio[64];
  size_t found[2];
  for (int r = 0; r < runs; ++r) {
    for (int s = 0; s < 2; ++s)
      t[s][r] = cones(dbs[s], &found[s]);
    ratio[r] = t[1][r] / t[0][r];
  }
  const double cone_ratio = median(ratio, runs);
  for (int s = 0; s < 2; ++s)
    printf("  cone   %6d granules, %d searches of 0.2 deg %8.4f s (%zu found)\n", sizes[s],
           QUERIES, median(t[s], runs), found[s]);
  printf("  goal   cone on 100,000 / on 10,000    %8.2f (at most 2.00)\n", cone_ratio);
  return 0;
}
