// Helpers shared by the tests: opening fixtures, capturing output and GLib
// warnings.
#ifndef OIFITS_TESTS_SUPPORT_H
#define OIFITS_TESTS_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "oifile.h"

namespace support {

// An open read-only CFITSIO handle, closed at the end of the scope.
class Open {
public:
  explicit Open(const std::string &path) {
    int status = 0;
    fits_open_file(&f_, path.c_str(), READONLY, &status);
    EXPECT_EQ(status, 0) << path;
  }
  ~Open() {
    int status = 0;
    if (f_)
      fits_close_file(f_, &status);
  }
  operator fitsfile *() const { return f_; }

private:
  fitsfile *f_ = nullptr;
};

// Standard output and standard error of the code run by capture().
struct Output {
  std::string out, err;
};

template <class Fn> Output capture(Fn fn) {
  fflush(stdout);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  fn();
  fflush(stdout);
  Output o;
  o.out = testing::internal::GetCapturedStdout();
  o.err = testing::internal::GetCapturedStderr();
  return o;
}

// Collects the messages GLib logs while it lives.
class LogRecorder {
public:
  LogRecorder() { old_ = g_log_set_default_handler(record, this); }
  ~LogRecorder() { g_log_set_default_handler(old_, nullptr); }
  std::vector<std::string> warnings;

private:
  static void record(const gchar *, GLogLevelFlags level, const gchar *msg,
                     gpointer self) {
    if (level & G_LOG_LEVEL_WARNING)
      static_cast<LogRecorder *>(self)->warnings.push_back(msg);
  }
  GLogFunc old_;
};

// A dataset read from a file, released at the end of the scope.
struct Dataset {
  oi_fits oi{};
  STATUS status = 0;
  explicit Dataset(const std::string &path) { read_oi_fits(path.c_str(), &oi, &status); }
  ~Dataset() { free_oi_fits(&oi); }
};

template <class T> T *nth(GList *list, int n) {
  return static_cast<T *>(g_list_nth_data(list, n));
}

} // namespace support

#endif
