/*
 * Reads a whole OIFITS file by passing over it once for each kind of table. scans_read loads the
 * targets, then scan goes back to the first HDU for each kind and appends records until the reader
 * reports the end of the file. Only when all lists are filled are the two name hashes built, since
 * index_name looks names up in the array and wavelength lists. One status runs through all the
 * steps, and once it is set the later scans gather nothing.
 */
#include "scans.h"

#include <stdlib.h>
#include <string.h>

/* One kind of table: its record size, next-table reader and release. */
typedef struct {
  size_t size;
  int (*read_next)(fitsfile *fptr, void *table, int *status);
  void (*release)(void *table);
} kind;

/* Wraps the typed reader and release in functions taking void *, so that scan can call them
   through the pointers in kind without a function type mismatch. */
#define KIND(type, name)                                                       \
  static int next_##name(fitsfile *fptr, void *t, int *status) {               \
    return read_next_oi_##name(fptr, (type *)t, status);                       \
  }                                                                            \
  static void release_##name(void *t) { free_oi_##name((type *)t); }           \
  static const kind kind_##name = {sizeof(type), next_##name, release_##name};

KIND(oi_array, array)
KIND(oi_wavelength, wavelength)
KIND(oi_vis, vis)
KIND(oi_vis2, vis2)
KIND(oi_t3, t3)

static void scan(fitsfile *fptr, const kind *k, GList **list, int *count,
                 int *status) {
  *count = 0;
  fits_movabs_hdu(fptr, 1, NULL, status);
  while (!*status) {
    /* Zeroed first, so a record whose read fails is released with null pointers rather than
       garbage in fields not yet filled. */
    void *table = calloc(1, k->size);
    if (k->read_next(fptr, table, status)) {
      k->release(table);
      free(table);
      break;
    }
    *list = g_list_append(*list, table);
    ++*count;
  }
  /* Running out of HDUs is the normal end of a scan. It must be cleared or the next scan would not
     start; other errors stay set. */
  if (*status == END_OF_FILE)
    *status = 0;
}

/* The hashes as the library fills them, each name to its first table. */
static void index_name(GHashTable *hash, GList *tables, size_t name_offset,
                       char *name) {
  if (!name[0] || g_hash_table_lookup(hash, name))
    return;
  for (GList *l = tables; l; l = l->next)
    if (strcmp((char *)l->data + name_offset, name) == 0) {
      /* The hash stores the pointer to the name, not a copy, so the record holding the name must
         outlive the hash. */
      g_hash_table_insert(hash, name, l->data);
      return;
    }
}

#define INDEX(pOi, type, list)                                                 \
  for (GList *l = (pOi)->list; l; l = l->next) {                               \
    type *t = l->data;                                                         \
    index_name((pOi)->arrayHash, (pOi)->arrayList, offsetof(oi_array, arrname), \
               t->arrname);                                                    \
    index_name((pOi)->wavelengthHash, (pOi)->wavelengthList,                   \
               offsetof(oi_wavelength, insname), t->insname);                  \
  }

int scans_read(const char *path, oi_fits *pOi, int *status) {
  fitsfile *fptr;
  memset(pOi, 0, sizeof *pOi);
  if (fits_open_file(&fptr, path, READONLY, status))
    return *status;
  pOi->arrayHash = g_hash_table_new(g_str_hash, g_str_equal);
  pOi->wavelengthHash = g_hash_table_new(g_str_hash, g_str_equal);
  read_oi_target(fptr, &pOi->targets, status);
  scan(fptr, &kind_array, &pOi->arrayList, &pOi->numArray, status);
  scan(fptr, &kind_wavelength, &pOi->wavelengthList, &pOi->numWavelength, status);
  scan(fptr, &kind_vis, &pOi->visList, &pOi->numVis, status);
  scan(fptr, &kind_vis2, &pOi->vis2List, &pOi->numVis2, status);
  scan(fptr, &kind_t3, &pOi->t3List, &pOi->numT3, status);
  INDEX(pOi, oi_vis, visList)
  INDEX(pOi, oi_vis2, vis2List)
  INDEX(pOi, oi_t3, t3List)
  fits_close_file(fptr, status);
  return *status;
}
