// The primary header of a merge (the first input's, with the keywords
// revision 2 requires made to hold for every input), its HISTORY cards,
// and EXTVER numbers made distinct per EXTNAME.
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
std::string merged_value(const Merge &m, const KeywordSpec &spec, bool *differs) {
  std::set<std::string> values;
  for (const oi2_dataset &d : m.work) {
    const auto &key = field<oi2_text_key>(&d.primary, spec.offset);
    if (key.present)
      values.insert(key.value);
  }
  *differs = values.size() > 1;
  const std::string name = spec.item.name;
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
    const KeywordSpec &spec = k.keywords[i];
    if (!(spec.item.required & (1u << 2)))
      continue;
    bool differs = false;
    const std::string value = merged_value(m, spec, &differs);
    auto &key = field<oi2_text_key>(out, spec.offset);
    if (value.empty() || (key.present && value == key.value))
      continue;
    if (differs)
      m.decide(std::string("primary header: ") + spec.item.name + " differs between the inputs: '" +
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

bool add_history(oi2_primary *p, const std::string &text) {
  oi2_kept *kept = kept_of(&p->head);
  if (!kept)
    return false;
  const std::string clean = printable(text);
  for (std::size_t at = 0; at < clean.size() || at == 0; at += kHistoryText) {
    HeaderItem item;
    item.type = HeaderItem::KEPT;
    item.index = int(kept->cards.size());
    std::string card = "HISTORY " + clean.substr(at, kHistoryText);
    card.resize(80, ' ');
    kept->cards.push_back(card.substr(0, card.find_last_not_of(' ') + 1));
    kept->header.push_back(std::move(item));
  }
  return true;
}

std::string input_line(const Merge &m, std::size_t i, const oi2_merge_input &in) {
  return "oifits merge " + m.labels[i] + (in.name ? "" : ": a dataset not read from a file");
}

// EXTVER = n of a card, or 0 when it is not such a card.
int extver_of(const std::string &card) {
  if (card.compare(0, 8, "EXTVER  ") != 0)
    return 0;
  char value[FLEN_VALUE], comment[FLEN_COMMENT];
  STATUS s = 0;
  ffpsvc(const_cast<char *>(card.c_str()), value, comment, &s);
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

struct Versions {
  Merge &m;
  std::map<std::string, std::set<int>> taken;

  void number(const std::string &extname, std::vector<std::string> &cards) {
    for (std::string &card : cards) {
      const int n = extver_of(card);
      if (!n)
        continue;
      std::set<int> &used = taken[extname];
      if (used.count(n)) {
        const int to = *used.rbegin() + 1;
        m.decide(extname + " EXTVER " + std::to_string(n) + " renumbered " + std::to_string(to));
        card = extver_card(card, to);
        used.insert(to);
      } else {
        used.insert(n);
      }
      return;
    }
  }
};

} // namespace

bool merge_primary(Merge &m, const oi2_merge_input *inputs, oi2_primary *out, STATUS *pStatus) {
  std::swap(*out, m.work[0].primary);
  set_mandatory(m, out);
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
  Versions versions{m, {}};
  for (std::size_t i = 0; i < out->ntables; ++i)
    if (out->tables[i]->kept)
      versions.number(kind_of(out->tables[i]->kind).extname, out->tables[i]->kept->cards);
  for (std::size_t i = 0; i < out->nothers; ++i)
    versions.number(out->others[i]->extname, out->others[i]->cards);
}

} // namespace oifits
