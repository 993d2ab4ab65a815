// Headers whose mandatory cards hold values CFITSIO cannot be made to
// write, as cards replaced in the bytes of a sound file: the cases of the
// header tests, and seeds of the fuzz targets.  CFITSIO would read such a
// value as a count it never set or one made of blanks; the reader's guard
// refuses each header first, with the status and the last message given.
#ifndef OIFITS_TESTS_HOSTILE_HEADERS_H
#define OIFITS_TESTS_HOSTILE_HEADERS_H

#include <fitsio.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace hostile {

constexpr std::size_t kCard = 80, kBlock = 2880;
constexpr int kLastHdu = -1; // the image extension with_image_extension adds

// The first card named `keyword` in the header of HDU `hdu` (1 the
// primary) becomes `card`.
struct Edit {
  int hdu;
  const char *keyword;
  std::string card;
};

struct HeaderCase {
  const char *name;
  std::vector<Edit> edits;
  int status;
  std::string message;
};

inline std::string card_of(const std::string &text) {
  return (text + std::string(kCard, ' ')).substr(0, kCard);
}

// The file with a small image extension (16-bit, 3 x 2) added as its
// last HDU, so that the cases reach a header that is not a table's.
inline std::string with_image_extension(std::string file) {
  std::string header;
  for (const char *text :
       {"XTENSION= 'IMAGE   '", "BITPIX  =                   16", "NAXIS   =                    2",
        "NAXIS1  =                    3", "NAXIS2  =                    2",
        "PCOUNT  =                    0", "GCOUNT  =                    1", "EXTNAME = 'EXTRA'",
        "END"})
    header += card_of(text);
  header.resize(kBlock, ' ');
  std::string data = {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6};
  data.resize(kBlock, '\0');
  return file + header + data;
}

// Where each header of a sound file starts.
inline std::vector<std::size_t> header_starts(const std::string &file) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at + kBlock <= file.size();) {
    starts.push_back(at);
    long long bitpix = 8, naxis = 0, pixels = 1, pcount = 0, gcount = 1;
    std::size_t card = at;
    for (; card + kCard <= file.size(); card += kCard) {
      const std::string name = file.substr(card, 8);
      const long long value = std::strtoll(file.substr(card + 10, 70).c_str(), nullptr, 10);
      if (name == "END     ")
        break;
      if (name == "BITPIX  ")
        bitpix = value;
      else if (name == "NAXIS   ")
        naxis = value;
      else if (name.compare(0, 5, "NAXIS") == 0)
        pixels *= value;
      else if (name == "PCOUNT  ")
        pcount = value;
      else if (name == "GCOUNT  ")
        gcount = value;
    }
    const long long data = naxis ? std::llabs(bitpix) / 8 * gcount * (pcount + pixels) : 0;
    at = (card / kBlock + 1) * kBlock + (data + kBlock - 1) / kBlock * kBlock;
  }
  return starts;
}

// Applies the case's edits to the file; false where a card is not found.
inline bool apply(const HeaderCase &c, std::string *file) {
  const std::vector<std::size_t> starts = header_starts(*file);
  for (const Edit &e : c.edits) {
    const int n = e.hdu == kLastHdu ? int(starts.size()) : e.hdu;
    if (n < 1 || n > int(starts.size()))
      return false;
    const std::string name = (e.keyword + std::string(8, ' ')).substr(0, 8);
    std::size_t at = starts[n - 1];
    while (at + kCard <= file->size() && file->compare(at, 8, name) != 0 &&
           file->compare(at, 8, "END     ") != 0)
      at += kCard;
    if (at + kCard > file->size() || file->compare(at, 8, name) != 0)
      return false;
    file->replace(at, kCard, card_of(e.card));
  }
  return true;
}

// The guard's message for a card refused.
inline std::string refused(int hdu, const std::string &card, const char *why) {
  std::string text = card;
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return "HDU " + std::to_string(hdu) + ": " + text + ": " + why;
}

inline const std::vector<HeaderCase> &header_value_cases() {
  static const char kPastOffsets[] = "BITPIX, NAXISn, PCOUNT, GCOUNT: data past any 64-bit offset";
  static const char kTableNaxis2[] = "NAXIS2  =                    2";
  // HDU 2 is the first table; the image extension, the last HDU, is HDU 8
  // of the sample.
  static const std::vector<HeaderCase> cases = {
      {"simple_false", {{1, "SIMPLE", "SIMPLE  =                    F"}}, BAD_SIMPLE,
       refused(1, "SIMPLE  =                    F", "not the logical T")},
      {"primary_size_overflows",
       {{1, "NAXIS", "NAXIS   =                    1"},
        {1, "EXTEND", "NAXIS1  =  9223372036854775807"}},
       BAD_NAXES, std::string("HDU 1: ") + kPastOffsets},
      {"xtension_unquoted", {{2, "XTENSION", "XTENSION= BINTABLE"}}, NO_QUOTE,
       refused(2, "XTENSION= BINTABLE", "not a quoted string")},
      {"xtension_unclosed", {{2, "XTENSION", "XTENSION= 'BINTABLE"}}, NO_QUOTE,
       refused(2, "XTENSION= 'BINTABLE", "not a quoted string")},
      // CFITSIO drops a string's trailing blanks: still a table.
      {"xtension_padded_tfields_huge",
       {{2, "XTENSION", "XTENSION= 'BINTABLE  '"}, {2, "TFIELDS", "TFIELDS =             16285440"}},
       BAD_TFIELDS,
       refused(2, "TFIELDS =             16285440", "not a count of 0 to 999 columns")},
      {"table_bitpix_16", {{2, "BITPIX", "BITPIX  =                   16"}}, BAD_BITPIX,
       refused(2, "BITPIX  =                   16", "not 8, which a table needs")},
      {"table_naxis_text", {{2, "NAXIS", "NAXIS   = '(  2'"}}, BAD_NAXIS,
       refused(2, "NAXIS   = '(  2'", "not 2, which a table needs")},
      {"naxis1_negative", {{2, "NAXIS1", "NAXIS1  =                 -134"}}, BAD_NAXES,
       refused(2, "NAXIS1  =                 -134", "not a length of 0 or more")},
      {"naxis2_of_blanks", {{2, "NAXIS2", "NAXIS2  = '     .   3'"}}, BAD_NAXES,
       refused(2, "NAXIS2  = '     .   3'", "not a length of 0 or more")},
      {"naxis2_real", {{2, "NAXIS2", "NAXIS2  =                  2.0"}}, BAD_NAXES,
       refused(2, "NAXIS2  =                  2.0", "not a length of 0 or more")},
      {"naxis2_no_value", {{2, "NAXIS2", "NAXIS2  ="}}, BAD_NAXES,
       refused(2, "NAXIS2  =", "not a length of 0 or more")},
      {"naxis2_past_64_bits", {{2, "NAXIS2", "NAXIS2  =  99999999999999999999"}}, BAD_NAXES,
       refused(2, "NAXIS2  =  99999999999999999999", "not a length of 0 or more")},
      {"table_size_overflows", {{2, "NAXIS1", "NAXIS1  =  9223372036854775807"}}, BAD_NAXES,
       std::string("HDU 2: ") + kPastOffsets},
      {"pcount_text", {{2, "PCOUNT", "PCOUNT  = '0'"}}, BAD_PCOUNT,
       refused(2, "PCOUNT  = '0'", "not a count of 0 or more bytes")},
      {"pcount_negative", {{2, "PCOUNT", "PCOUNT  =                   -1"}}, BAD_PCOUNT,
       refused(2, "PCOUNT  =                   -1", "not a count of 0 or more bytes")},
      {"table_gcount_2", {{2, "GCOUNT", "GCOUNT  =                    2"}}, BAD_GCOUNT,
       refused(2, "GCOUNT  =                    2", "not 1, which a table needs")},
      {"tfields_real", {{2, "TFIELDS", "TFIELDS =                 17.0"}}, BAD_TFIELDS,
       refused(2, "TFIELDS =                 17.0", "not a count of 0 to 999 columns")},
      {"image_bitpix_12", {{kLastHdu, "BITPIX", "BITPIX  =                   12"}}, BAD_BITPIX,
       refused(8, "BITPIX  =                   12", "not 8, 16, 32, 64, -32 or -64")},
      {"image_naxis_1000", {{kLastHdu, "NAXIS", "NAXIS   =                 1000"}}, BAD_NAXIS,
       refused(8, "NAXIS   =                 1000", "not a count of 0 to 999 axes")},
      {"image_naxis1_of_blanks", {{kLastHdu, "NAXIS1", "NAXIS1  = '     .   3'"}}, BAD_NAXES,
       refused(8, "NAXIS1  = '     .   3'", "not a length of 0 or more")},
      {"image_pcount_negative", {{kLastHdu, "PCOUNT", "PCOUNT  =                   -6"}},
       BAD_PCOUNT, refused(8, "PCOUNT  =                   -6", "not a count of 0 or more bytes")},
      // CFITSIO finds an image extension's GCOUNT by name.
      {"image_gcount_later_text",
       {{kLastHdu, "GCOUNT", "HISTORY"}, {kLastHdu, "EXTNAME", "GCOUNT  = 'x'"}}, BAD_GCOUNT,
       refused(8, "GCOUNT  = 'x'", "not a count of 0 or more groups")},
      {"image_size_overflows", {{kLastHdu, "NAXIS1", "NAXIS1  =  4611686018427387904"}},
       BAD_NAXES, std::string("HDU 8: ") + kPastOffsets},
  };
  return cases;
}

// The name of a case's file.
inline std::string file_name(const HeaderCase &c) {
  return std::string("header_") + c.name + ".fits";
}

} // namespace hostile

#endif
