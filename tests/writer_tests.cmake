# Tests of the table writers and of the whole-file writer.  The files they
# write go to the build tree, never to the source tree.
set(WRITER_TEST_DIR ${CMAKE_CURRENT_BINARY_DIR}/writer_files)
file(MAKE_DIRECTORY ${WRITER_TEST_DIR})
find_program(FITSVERIFY_EXECUTABLE fitsverify)
if(NOT FITSVERIFY_EXECUTABLE)
  # The tests then fail with a message rather than skip the check silently.
  set(FITSVERIFY_EXECUTABLE fitsverify)
endif()

add_executable(write_fits_test write_fits_test.cc)
target_link_libraries(write_fits_test oifits GTest::gtest_main PkgConfig::CFITSIO)
target_compile_definitions(write_fits_test PRIVATE
  WRITER_TEST_DIR="${WRITER_TEST_DIR}"
  CORPUS_DIR="${OIFITS_CORPUS_DIR}"
  FITSVERIFY="${FITSVERIFY_EXECUTABLE}")
oifits_discover_tests(write_fits_test)
