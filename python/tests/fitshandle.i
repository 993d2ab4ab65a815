/*
 * fitshandle.i - a test fixture: CFITSIO file handles and status cells for
 * the module functions of oifits, which takes them but makes none.  It
 * shares SWIG's type registry with oifits (types fitsfile * and int *).
 */
%module fitshandle

%{
#include <fitsio.h>

typedef int STATUS;
%}

typedef int STATUS;

%include "cpointer.i"
%pointer_functions(STATUS, status);

%inline %{
fitsfile *open_fits(const char *filename, STATUS *pStatus) {
  fitsfile *fptr = NULL;
  fits_open_file(&fptr, filename, READONLY, pStatus);
  return fptr;
}

fitsfile *create_fits(const char *filename, STATUS *pStatus) {
  fitsfile *fptr = NULL;
  fits_create_file(&fptr, filename, pStatus);
  return fptr;
}

STATUS close_fits(fitsfile *fptr, STATUS *pStatus) {
  return fits_close_file(fptr, pStatus);
}
%}
