// The flat table as text: CSV or JSON lines, numbers as the shortest text
// that reads back as the same value.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "flat_columns.h"

using namespace oifits;

namespace {

// Rows formatted at a time: their values are filled column by column.
constexpr std::size_t kChunk = 4096;

// Text gathers in `line`: rows() appends one chunk, then put() writes it out and clears it. `flat`
// is a reference, so the table must outlive the writer.
struct Writer {
  const oi2_flat &flat;
  bool csv;
  std::string line;

  void number(double v) {
    if (std::isnan(v))
      return quoted_word("NaN");
    if (std::isinf(v))
      return quoted_word(v > 0 ? "Infinity" : "-Infinity");
    // The shortest form of a double takes at most 24 characters. to_chars adds no terminator, so
    // its end pointer bounds the append.
    char buf[32];
    line.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  }
  // A float has its own overload because widening would lengthen the text: 0.1f gives 0.1 here,
  // but 0.10000000149011612 as a double.
  void number(float v) {
    if (!std::isfinite(v))
      return number(double(v));
    char buf[32];
    line.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  }
  void integer(int64_t v) {
    char buf[24];
    line.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  }
  // JSON has no NaN: the word is a string there, as in `oifits dump`.
  void quoted_word(const char *word) {
    if (csv)
      line += word;
    else
      line.append("\"").append(word).append("\"");
  }
  // CSV shows an empty cell as nothing between the commas; in JSON the key is already written and
  // needs a value.
  void empty() {
    if (!csv)
      line += "null";
  }
  void text(const std::string &s) { csv ? csv_text(s) : json_text(s); }
  // Quoted where a comma, quote, line end or outer blank would change it.
  void csv_text(const std::string &s) {
    const bool quote = s.find_first_of(",\"\r\n") != std::string::npos ||
                       (!s.empty() && (s.front() == ' ' || s.back() == ' '));
    if (!quote) {
      line += s;
      return;
    }
    line += '"';
    // A quote inside the field is doubled: a"b becomes "a""b".
    for (char c : s)
      line.append(c == '"' ? 2 : 1, c);
    line += '"';
  }
  // '"' and '\\' escaped, bytes outside printable ASCII as \u00XX.
  void json_text(const std::string &s) {
    line += '"';
    // Unsigned, because a negative char would pass the `< 0x20` test and print as ffffffe9 rather
    // than 00e9. Each byte is escaped by itself, so a two-byte UTF-8 character gives two escapes.
    for (unsigned char c : s) {
      if (c == '"' || c == '\\') {
        line += '\\';
        line += char(c);
      } else if (c < 0x20 || c > 0x7e) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        line += buf;
      } else {
        line += char(c);
      }
    }
    line += '"';
  }

  void header() {
    for (int c = 0; c < kNFlat; ++c)
      line.append(c ? "," : "").append(kFlatColumns[c].name);
    line += '\n';
  }

  // Cell `i` of column c from its filled values.
  void cell(int c, const unsigned char *values, std::size_t i, bool applies) {
    // The widths read here must agree with flat_value_size(), which set the stride when the buffer
    // was filled. An integer marks its own empty cell with OI2_FLAT_NONE, while a real needs
    // `applies` to tell an empty cell from a NaN that is a value.
    switch (kFlatColumns[c].type) {
    case OI2_FLAT_INTEGER: {
      int64_t v;
      std::memcpy(&v, values + 8 * i, 8);
      return v == OI2_FLAT_NONE ? empty() : integer(v);
    }
    case OI2_FLAT_REAL: {
      double v;
      std::memcpy(&v, values + 8 * i, 8);
      return applies ? number(v) : empty();
    }
    case OI2_FLAT_FLOAT: {
      float v;
      std::memcpy(&v, values + 4 * i, 4);
      return applies ? number(v) : empty();
    }
    case OI2_FLAT_BOOL:
      line += values[i] ? "true" : "false";
      return;
    default: {
      int32_t code;
      std::memcpy(&code, values + 4 * i, 4);
      const std::string &s = flat_text(flat, c, code);
      // An empty text becomes null in JSON; in CSV text() adds nothing for it.
      return s.empty() && !csv ? empty() : text(s);
    }
    }
  }

  // The rows must all lie in segment k, as `applies` is settled once per column for the whole
  // call, and n may not exceed kChunk, the capacity of the buffers.
  void rows(std::size_t k, std::size_t first, std::size_t n,
            std::vector<std::vector<unsigned char>> &values) {
    bool applies[kNFlat];
    for (int c = 0; c < kNFlat; ++c) {
      flat_fill(flat, c, first, n, values[std::size_t(c)].data(),
                flat_value_size(kFlatColumns[c].type));
      applies[c] = flat_applies(flat, k, c);
    }
    for (std::size_t i = 0; i < n; ++i) {
      line += csv ? "" : "{";
      for (int c = 0; c < kNFlat; ++c) {
        if (c)
          line += ',';
        if (!csv)
          line.append("\"").append(kFlatColumns[c].name).append("\":");
        cell(c, values[std::size_t(c)].data(), i, applies[c]);
      }
      line += csv ? "\n" : "}\n";
    }
  }
};

bool put(FILE *out, std::string &text) {
  const bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // Cleared on failure too, so the rest of a short write is dropped. An empty text counts as
  // success.
  text.clear();
  return ok;
}

} // namespace

STATUS oi2_flat_write(const oi2_flat *flat, FILE *out, int format, STATUS *pStatus) {
  if (*pStatus)
    return *pStatus;
  // Zero is valid and means JSON lines; a header flag without CSV is accepted and has no effect.
  if (format & ~(OI2_FLAT_CSV | OI2_FLAT_HEADER)) {
    fail(pStatus, BAD_OPTION, "no such format of the flat table");
    return *pStatus;
  }
  Writer w{*flat, (format & OI2_FLAT_CSV) != 0, {}};
  if (w.csv && (format & OI2_FLAT_HEADER))
    w.header();
  // Eight bytes is the widest value, so each buffer holds a chunk of whatever type its column has,
  // and is reused for each chunk.
  std::vector<std::vector<unsigned char>> values(kNFlat, std::vector<unsigned char>(8 * kChunk));
  bool ok = true;
  for (std::size_t k = 0; ok && k < flat_segments(*flat); ++k) {
    const FlatRange r = flat_segment(*flat, k);
    // Chunks stay inside one segment: 10000 rows go out as 4096, 4096 and 1808.
    for (std::size_t first = r.first; ok && first < r.end; first += kChunk) {
      w.rows(k, first, std::min(kChunk, r.end - first), values);
      ok = put(out, w.line);
    }
  }
  // With no segments the header is still waiting in `line` and is written here. The flush brings
  // out errors that stdio buffering has held back; the stream stays open.
  if (ok)
    ok = put(out, w.line) && std::fflush(out) == 0 && !std::ferror(out);
  if (!ok)
    fail(pStatus, WRITE_ERROR, "cannot write the flat table");
  return *pStatus;
}
