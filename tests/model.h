// A revision-2 dataset built in memory by a test, released with it.
#ifndef OIFITS_TESTS_MODEL_H
#define OIFITS_TESTS_MODEL_H

#include <gtest/gtest.h>

#include "oifits2.h"

namespace fixture {

struct Model {
  oi2_dataset d{};
  Model() = default;
  Model(const Model &) = delete;
  Model &operator=(const Model &) = delete;
  ~Model() { oi2_dataset_free(&d); }

  // A new table of kind, added to the dataset; T is its record type.
  template <class T> T *add(oi2_kind kind, int revision, long numrec, int nwave) {
    STATUS status = 0;
    oi2_table *t = oi2_table_new(kind, revision, numrec, nwave, &status);
    EXPECT_EQ(status, 0);
    oi2_dataset_add(&d, t, &status);
    return reinterpret_cast<T *>(t);
  }
};

} // namespace fixture

#endif
