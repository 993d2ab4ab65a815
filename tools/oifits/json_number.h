/* Numbers as JSON text: the shortest text that reads back as the same
 * value.  Each writes into `out`, which holds at least JSON_NUMBER_SIZE
 * bytes, no NUL, and returns the length.  Finite values only. */
#ifndef OIFITS_TOOL_JSON_NUMBER_H
#define OIFITS_TOOL_JSON_NUMBER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { JSON_NUMBER_SIZE = 32 };

/* The shortest text that reads back as the same double. */
size_t json_double(double value, char *out);
/* The shortest text that reads back, as a float, as the same float. */
size_t json_float(float value, char *out);
size_t json_integer(long value, char *out);

#ifdef __cplusplus
}
#endif

#endif
