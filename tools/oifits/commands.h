/* The subcommands of `oifits` and what they share. */
#ifndef OIFITS_TOOL_COMMANDS_H
#define OIFITS_TOOL_COMMANDS_H

#include <stdio.h>

#include "oifits2.h"
#include "oifits2_check.h"

/* Each takes the arguments after its name and returns the exit status. */
int cmd_dump(int argc, char *argv[]);
int cmd_convert(int argc, char *argv[]);
int cmd_summary(int argc, char *argv[]);
int cmd_check(int argc, char *argv[]);
int cmd_plot(int argc, char *argv[]);
int cmd_merge(int argc, char *argv[]);
int cmd_flat(int argc, char *argv[]);
int cmd_filter(int argc, char *argv[]);
int cmd_index(int argc, char *argv[]);
int cmd_query(int argc, char *argv[]);

/* Prints the usage of every command. */
void print_usage(FILE *out);
/* A usage error: the message and the usage on stderr; returns 2. */
int usage_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* Option parsing shared by the commands: 1 when argv[*i] is "--help" (the
 * usage is then printed on stdout), and moves *i past a "--". */
int wants_help(int argc, char *argv[], int *i);

/* Reads a whole file; on failure reports CFITSIO's messages and the file's
 * name on stderr and returns nonzero.  The dataset is freed by the caller. */
int read_dataset(const char *command, const char *filename, oi2_dataset *d);

/* Prints each note on stderr, one a line after the command's and the file's
 * names (the command's alone for a null filename), and clears the list. */
void print_notes(const char *command, const char *filename, oi2_notes *notes);

/* Prints findings as `oifits check` does, grouped by HDU (only the errors
 * when errors_only is nonzero). */
void print_findings(FILE *out, const oi2_findings *r, int errors_only);

/* Writes the dataset as JSON (one line, or indented); 0, or the errno of
 * what failed (ENOMEM when memory ran out). */
int dump_dataset(FILE *out, const oi2_dataset *d, int indent);

#endif
