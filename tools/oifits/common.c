/* What the subcommands of oifits share: the usage, option checks and the
 * reading of a file with its error report. */
#include <stdarg.h>
#include <string.h>

#include "commands.h"

/* Supplies the help text and the helpers with which commands check their arguments, load a file
   and report notes. Help that was asked for goes to stdout, while errors and notes go to stderr,
   so a command's own output can be piped without them. The return values are made to be passed on:
   2 from a usage error, 1 from a failed read, and 1 from the help test to tell the command to stop
   with success. No state is kept between calls apart from what the caller passes in. */
static const char usage[] =
    "Usage: oifits dump [--indent] FILE\n"
    "       oifits convert [--revision 1|2 [--force]] IN OUT\n"
    "       oifits summary FILE...\n"
    "       oifits check [--json] FILE... | --rules\n"
    "       oifits plot FILE [-o OUT.png|OUT.pdf]\n"
    "       oifits merge -o OUT [--separation ARCSEC] [--rename] IN...\n"
    "       oifits filter IN OUT [--target NAME] [--insname NAME] [--arrname NAME]\n"
    "                     [--night MJD] [--mjd MIN:MAX] [--wavelength MIN:MAX]\n"
    "                     [--baseline MIN:MAX] [--station NAME] [--snr MIN]\n"
    "                     [--range COLUMN:MIN:MAX] [--exclude] [--drop-flagged]\n"
    "       oifits flat [--csv] IN...\n"
    "       oifits index [--threads N] DB PATH...\n"
    "       oifits query DB [--target NAME] [--near RA,DEC,RADIUS]\n"
    "                    [--wavelength MIN:MAX] [--mjd MIN:MAX] [--night MJD]\n"
    "                    [--insname NAME] [--baseline MIN:MAX] [--category CAL|SCI]\n"
    "                    [--json|--csv|--paths]\n"
    "       oifits help\n"
    "\n"
    "dump     print the dataset read from FILE as JSON on standard output\n"
    "         (one line; --indent: one item a line)\n"
    "convert  read IN and write it to OUT; each table keeps its revision, or\n"
    "         with --revision every table is brought to that revision, and\n"
    "         what cannot be carried or filled is listed on standard error.\n"
    "         With --revision 2, OUT is written only when it conforms (the\n"
    "         check finds no error in the converted data; else exit status 1,\n"
    "         the errors listed); --force writes it all the same\n"
    "summary  print a summary of each FILE's tables\n"
    "check    check each FILE against the OIFITS standard: what breaks it\n"
    "         (error), what is doubtful (warning), what is worth knowing\n"
    "         (info), by extension, with a count; --json: a JSON array with\n"
    "         one object per file; --rules: the rules.  Exit status 1 when a\n"
    "         file has an error\n"
    "plot     draw uv coverage, V2 (or |V|) against spatial frequency, closure\n"
    "         phases and OI_FLUX spectra of FILE into OUT (default: FILE's\n"
    "         name with .png, in the current folder), with the Python\n"
    "         package oifits2\n"
    "merge    merge the IN files into OUT: targets of one name within the\n"
    "         separation (default 1 arcsec) joined, arrays, instruments and\n"
    "         correlations joined or renamed, every reference remapped; each\n"
    "         decision on standard error and in OUT's HISTORY.  A name\n"
    "         beyond the separation fails the merge unless --rename\n"
    "         (NAME_2); a failed merge writes nothing\n"
    "filter   write to OUT what IN keeps: rows of the targets, INSNAMEs,\n"
    "         ARRNAMEs, local nights, MJD ranges, stations and baseline\n"
    "         lengths (m) given, channels of the wavelength ranges (m, or with\n"
    "         a um or nm suffix); --snr and --range flag the cells that fail\n"
    "         them (FLAG set, no value changed), --drop-flagged removes rows\n"
    "         and channels left wholly flagged; each criterion may be\n"
    "         repeated (any of its values), all of them hold together, and\n"
    "         --exclude turns each into what is removed.  What is removed is\n"
    "         listed on standard error; OUT is not written when no data is left\n"
    "flat     print a row per cell of each observable (VISAMP, VISPHI, RVIS,\n"
    "         IVIS, VIS2DATA, T3AMP, T3PHI, FLUXDATA) of every IN, with its\n"
    "         table, row, channel, target, times, night, wavelength,\n"
    "         baseline and stations: JSON lines, or with --csv CSV after one\n"
    "         header line\n"
    "index    index the files and folders (searched for *.fits, *.oifits,\n"
    "         *.fits.gz) into DB, an SQLite file or a postgresql:// URI: files\n"
    "         unchanged since are skipped, changed ones indexed again, gone\n"
    "         ones dropped; --threads: files read at once (default: one per\n"
    "         core).  Progress on a terminal, then one line with the counts;\n"
    "         exit status 1 when a file cannot be read\n"
    "query    the granules (target, night, INSNAME of a file) of DB that match\n"
    "         every criterion: the target's name (case, blanks, underscores\n"
    "         ignored), a cone (degrees), ranges that overlap the granule's\n"
    "         (wavelengths in m, or with um or nm; an end may be left empty),\n"
    "         the night, INSNAME, CATEGORY; a table, or --json, --csv, or\n"
    "         --paths (each file once)\n"
    "\n"
    "File names follow CFITSIO's syntax (a leading '!' lets convert, merge\n"
    "and filter replace OUT).  Exit status: 0 on success, 1 when a file cannot be read or\n"
    "written (or convert --revision 2 gives a file that does not conform),\n"
    "2 for a usage error.\n";

/* Written as it stands, not as a format, so a percent sign added to the text would need no
   doubling. The text ends with its own newline. */
void print_usage(FILE *out) { fputs(usage, out); }

/* The message comes first, then the whole usage. The fixed return of 2 lets a command end with
   "return usage_error(...)"; the format names the command itself, as only "oifits: " is put before
   it, and needs no newline at its end. */
int usage_error(const char *format, ...) {
  va_list args;
  va_start(args, format);
  fputs("oifits: ", stderr);
  vfprintf(stderr, format, args);
  fputs("\n", stderr);
  va_end(args);
  print_usage(stderr);
  return 2;
}

/* Looks at one argument only, so a --help further on is not noticed here. With "--help" first it
   returns 1 and leaves *i alone; with "--" first it returns 0 and *i goes from 0 to 1; anything
   else leaves *i for the command's own option parsing. */
int wants_help(int argc, char *argv[], int *i) {
  /* The bound is tested before argv is read, since a command given no arguments arrives with argc
     0. */
  if (*i < argc && strcmp(argv[*i], "--help") == 0) {
    print_usage(stdout);
    return 1;
  }
  if (*i < argc && strcmp(argv[*i], "--") == 0)
    ++*i;
  return 0;
}

/* The command name serves only the error line. Callers start with a zeroed dataset and free it
   after a failure too, so the result decides whether to use d, not whether to release it. */
int read_dataset(const char *command, const char *filename, oi2_dataset *d) {
  STATUS status = 0;
  if (oi2_read(filename, d, &status) == 0)
    return 0;
  /* CFITSIO's own messages come first, with the cause; the line after them adds the command and
     the file name as the user gave it. */
  fits_report_error(stderr, status);
  fprintf(stderr, "oifits %s: cannot read %s\n", command, filename);
  return 1;
}

void print_notes(const char *command, const char *filename, oi2_notes *notes) {
  /* Chosen before filename is replaced: an empty string is not null, so testing it afterwards
     would leave a stray ": " in the line. For the command merge, a file a.fits gives "oifits
     merge: a.fits: " before the note, and a null name gives "oifits merge: ". */
  const char *sep = filename ? ": " : "";
  if (!filename)
    filename = "";
  for (size_t k = 0; k < notes->count; ++k)
    fprintf(stderr, "oifits %s: %s%s%s\n", command, filename, sep, notes->text[k]);
  /* Notes that found no memory exist only as this count, so the reader learns that the list above
     is incomplete. */
  if (notes->dropped)
    fprintf(stderr, "oifits %s: %s%s%zu more notes dropped: out of memory\n", command, filename,
            sep, notes->dropped);
  /* Emptied after printing, so a list used again for another file does not repeat these notes. */
  oi2_notes_clear(notes);
}
