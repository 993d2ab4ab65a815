// The primary header of a merge (the first input's, with the keywords
// revision 2 requires made to hold for every input), its HISTORY cards,
// and EXTVER numbers made distinct per EXTNAME.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <set>

#include "diagnostics.h"
#include "layout.h"
#include "merge.h"
#include "oi2_kept.h"

namespace oifits {

namespace {

constexpr std::size_t kHistoryText = 72; // of an 80-character HISTORY card

std::string now_utc() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  return text;
}

// The value every input that has the keyword agrees on; for DATE the time
// of the merge, for DATE-OBS the earliest, for CONTENT the result's
// revision's; else 'MULTI' where they differ.
std::string merged_value(const Merge &m, const KeywordSpec &desc, bool *differs) {
  std::set<std::string> values;
  for (const oi2_dataset &d : m.work) {
    const auto &key = field<oi2_text_key>(&d.primary, desc.offset);
    if (key.present)
      values.insert(key.value);
  }
  *differs = values.size() > 1;
  const std::string name = desc.item.name;
  if (name == "DATE")
    return now_utc();
  if (values.empty())
    return "";
  if (name == "DATE-OBS" || values.size() == 1)
    return *values.begin();
  if (name == "CONTENT")
    return m.revision == 2 ? "OIFITS2" : *values.begin();
  return "MULTI";
}

void set_mandatory(Merge &m, oi2_primary *out) {
  const Kind &k = kind_of(OI2_PRIMARY);
  for (int i = 0; i < k.nkeywords; ++i) {
    const KeywordSpec &desc = k.keywords[i];
    if (!(desc.item.required & (1u << 2)))
      continue;
    bool differs = false;
    const std::string value = merged_value(m, desc, &differs);
    auto &key = field<oi2_text_key>(out, desc.offset);
    if (value.empty() || (key.present && value == key.value))
      continue;
    if (differs)
      m.decide(std::string("primary header: ") + desc.item.name + " differs between the inputs: '" +
               value + "'");
    key.present = 1;
    std::snprintf(key.value, OI2_TEXT_SIZE, "%s", value.c_str());
  }
}

// Text as a header takes it: printable ASCII, others as '?'.
std::string printable(const std::string &text) {
  std::string out = text;
  for (char &c : out)
    if (c < 0x20 || c > 0x7e)
      c = '?';
  return out;
}

// The text in HISTORY cards, broken at blanks where a line would run over.
bool add_history(oi2_primary *p, const std::string &text) {
  oi2_kept *kept = kept_of(&p->head);
  if (!kept)
    return false;
  std::string rest = printable(text);
  do {
    std::size_t n = std::min(rest.size(), kHistoryText);
    if (n < rest.size()) {
      const std::size_t blank = rest.rfind(' ', kHistoryText);
      if (blank != std::string::npos && blank > kHistoryText / 2)
        n = blank;
    }
    HeaderItem item;
    item.type = HeaderItem::KEPT;
    item.index = int(kept->cards.size());
    std::string card = "HISTORY " + rest.substr(0, n);
    kept->cards.push_back(card.substr(0, card.find_last_not_of(' ') + 1));
    kept->header.push_back(std::move(item));
    rest.erase(0, n == rest.size() ? n : rest.find_first_not_of(' ', n));
  } while (!rest.empty());
  return true;
}

std::string input_line(const Merge &m, std::size_t i, const oi2_merge_input &in) {
  return "oifits merge " + m.labels[i] + (in.name ? "" : ": a dataset not read from a file");
}

// EXTVER = n of a card, or 0 when it is not such a card.
int extver_of(const char *card) {
  if (std::strncmp(card, "EXTVER  ", 8) != 0)
    return 0;
  char value[FLEN_VALUE], comment[FLEN_COMMENT];
  STATUS s = 0;
  ffpsvc(const_cast<char *>(card), value, comment, &s);
  char *end;
  const long n = std::strtol(value, &end, 10);
  return s == 0 && *end == '\0' && n > 0 && n < INT32_MAX ? int(n) : 0;
}

std::string extver_card(const std::string &old, int n) {
  char value[FLEN_VALUE], comment[FLEN_COMMENT] = "";
  STATUS s = 0;
  ffpsvc(const_cast<char *>(old.c_str()), value, comment, &s);
  char card[128];
  std::snprintf(card, sizeof card, "EXTVER  = %20d%s%s", n, comment[0] ? " / " : "", comment);
  std::string text = card;
  return text.substr(0, 80);
}

// The header cards of one HDU of the result, and whether a card added to
// them is written (a read table's header, a kept extension's).
struct Header {
  std::string extname;
  CardBlock *cards;
  std::vector<HeaderItem> *items; // a read table's header items, or null
  bool writable;
};

struct Versions {
  Merge &m;
  std::map<std::string, std::set<int>> taken;
  std::map<std::string, int> count;

  // An EXTVER of the HDU that an earlier one took becomes the next free one.
  bool number(const Header &h) {
    for (std::size_t i = 0; i < h.cards->size(); ++i) {
      const int n = extver_of((*h.cards)[i]);
      if (!n)
        continue;
      std::set<int> &used = taken[h.extname];
      if (used.count(n)) {
        const int to = *used.rbegin() + 1;
        m.decide(h.extname + " EXTVER " + std::to_string(n) + " renumbered " + std::to_string(to));
        h.cards->set(i, extver_card((*h.cards)[i], to));
        used.insert(to);
      } else {
        used.insert(n);
      }
      return true;
    }
    return false;
  }

  // An HDU without EXTVER whose EXTNAME another has gets the smallest free.
  void add(const Header &h) {
    if (count[h.extname] < 2 || !h.writable)
      return;
    std::set<int> &used = taken[h.extname];
    int n = 1;
    while (used.count(n))
      ++n;
    used.insert(n);
    m.decide(h.extname + " without EXTVER given EXTVER " + std::to_string(n));
    if (h.items) {
      HeaderItem item;
      item.type = HeaderItem::KEPT;
      item.index = int(h.cards->size());
      h.items->push_back(std::move(item));
    }
    h.cards->push_back(extver_card("EXTVER  = 0 / extension version number", n));
  }
};

} // namespace

// OBJECT names the one target, or is 'MULTI' for several: inputs of one
// target each, or one without OBJECT, still make several.
static void set_object(Merge &m, const oi2_dataset &result, oi2_primary *out) {
  const oi2_table *targets = oi2_nth(&result, OI2_TARGET, 0);
  oi2_text_key &object = out->object;
  if (!targets || targets->numrec < 2 || !object.present || std::strcmp(object.value, "MULTI") == 0)
    return;
  m.decide(std::string("primary header: OBJECT '") + object.value +
           "' made 'MULTI': the result has several targets");
  std::snprintf(object.value, OI2_TEXT_SIZE, "MULTI");
}

bool merge_primary(Merge &m, const oi2_merge_input *inputs, oi2_dataset *result,
                   STATUS *pStatus) {
  oi2_primary *out = &result->primary;
  std::swap(*out, m.work[0].primary);
  set_mandatory(m, out);
  set_object(m, *result, out);
  bool ok = true;
  for (std::size_t i = 0; i < m.work.size(); ++i) {
    ok &= add_history(out, input_line(m, i, inputs[i]));
    if (inputs[i].sha256)
      ok &= add_history(out, std::string("SHA-256 ") + inputs[i].sha256);
  }
  for (const std::string &line : m.decisions)
    ok &= add_history(out, "oifits merge: " + line);
  if (!ok)
    fail(pStatus, MEMORY_ALLOCATION, "cannot allocate the merged primary header");
  return ok;
}

void renumber_extver(Merge &m, oi2_dataset *out) {
  std::vector<Header> headers;
  for (std::size_t i = 0; i < out->ntables; ++i) {
    oi2_table *t = out->tables[i];
    oi2_kept *kept = t->kept && t->kept->read ? t->kept : nullptr;
    if (kept)
      headers.push_back({kind_of(t->kind).extname, &kept->cards, &kept->header, true});
    else // a built table: written without EXTVER, and no card of ours would go with it
      headers.push_back({kind_of(t->kind).extname, nullptr, nullptr, false});
  }
  for (std::size_t i = 0; i < out->nothers; ++i)
    headers.push_back({out->others[i]->extname, &out->others[i]->cards, nullptr,
                       !out->others[i]->extname.empty()});
  Versions versions{m, {}, {}};
  std::vector<bool> numbered(headers.size());
  for (std::size_t i = 0; i < headers.size(); ++i) {
    ++versions.count[headers[i].extname];
    numbered[i] = headers[i].cards && versions.number(headers[i]);
  }
  for (std::size_t i = 0; i < headers.size(); ++i)
    if (!numbered[i])
      versions.add(headers[i]);
}

} // namespace oifits
