// The report: findings collected as the checks run, rows beyond the first
// few of one rule on one column counted instead of listed, and the
// findings handed out sorted by HDU.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check.h"

namespace oifits::check {
namespace {

// Cuts text that does not fit, always leaving a terminating NUL, so a long cell value or message
// is shortened rather than overrunning the finding's fixed array.
void copy_text(char *to, std::size_t size, const std::string &from) {
  std::snprintf(to, size, "%s", from.c_str());
}

oi2_finding make(Rule r, Where w, const std::string &item, long row,
                 const std::string &value, const std::string &message) {
  // Zeroed first; the rule field points at the id in the static rule table, so only the text
  // fields are copies.
  oi2_finding f{};
  f.rule = rule(r).id;
  f.severity = rule(r).severity;
  f.hdu = w.hdu;
  copy_text(f.extname, sizeof f.extname, w.extname);
  copy_text(f.item, sizeof f.item, item);
  f.row = row;
  copy_text(f.value, sizeof f.value, value);
  copy_text(f.message, sizeof f.message, message);
  return f;
}

} // namespace

// Finds or opens the group of a rule, HDU and item, searching from the last one used because
// findings come in runs. Groups are only appended, so an index handed out stays good.
std::size_t Report::tally(Rule r, Where w, const char *item) {
  for (std::size_t k = 0; k < groups_.size(); ++k) {
    const std::size_t at = (last_ + k) % groups_.size();
    const Group &g = groups_[at];
    if (g.rule == r && g.where.hdu == w.hdu && g.item == item)
      return last_ = at;
  }
  groups_.push_back({r, w, item});
  return last_ = groups_.size() - 1;
}

void Report::add(Rule r, Where w, const std::string &item, long row,
                 const std::string &value, const std::string &detail) {
  std::size_t group = kNoGroup;
  // Rows count from 1; row 0 means the table as a whole, which belongs to no group and is always
  // listed.
  if (row > 0) {
    group = tally(r, w, item.c_str());
    if (!room(group))
      return;
    ++groups_[group].shown;
  }
  std::string message = rule(r).message;
  if (!detail.empty())
    message += " (" + detail + ")";
  items_.push_back(make(r, w, item, row, value, message));
  item_groups_.push_back(group);
}

// The part's groups new here follow this report's, in the part's order; of
// the rows the part lists, those beyond a group's room here are counted.
void Report::merge(const Report &part) {
  // Maps the part's group numbers to this report's: the part's group 0 may be group 3 here.
  std::vector<std::size_t> here(part.groups_.size());
  for (std::size_t g = 0; g < part.groups_.size(); ++g) {
    const Group &from = part.groups_[g];
    here[g] = tally(from.rule, from.where, from.item.c_str());
  }
  for (std::size_t i = 0; i < part.items_.size(); ++i) {
    const std::size_t g = part.item_groups_[i];
    if (g != kNoGroup && !room(here[g]))
      continue;
    if (g != kNoGroup)
      ++groups_[here[g]].shown;
    items_.push_back(part.items_[i]);
    item_groups_.push_back(g == kNoGroup ? kNoGroup : here[g]);
  }
  for (std::size_t g = 0; g < part.groups_.size(); ++g)
    groups_[here[g]].more += part.groups_[g].more;
}

// Call once, after the last add or merge, since the summaries go into items_ itself. False means
// the allocation failed, leaving an empty list.
bool Report::finish(oi2_findings *out) {
  for (const Group &g : groups_)
    if (g.more > 0)
      items_.push_back(make(g.rule, g.where, g.item, 0, "",
                            std::string(rule(g.rule).message) + " (" +
                                std::to_string(g.more) + " more rows)"));
  // Stable, so findings of one HDU keep the order they were added in, with the "more rows"
  // summaries last.
  std::stable_sort(items_.begin(), items_.end(),
                   [](const oi2_finding &a, const oi2_finding &b) { return a.hdu < b.hdu; });
  out->count = 0;
  out->items = nullptr;
  if (items_.empty())
    return true;
  out->items = static_cast<oi2_finding *>(std::malloc(items_.size() * sizeof(oi2_finding)));
  if (!out->items)
    return false;
  std::memcpy(out->items, items_.data(), items_.size() * sizeof(oi2_finding));
  out->count = items_.size();
  return true;
}

} // namespace oifits::check

// Resetting the list makes a second call harmless.
void oi2_findings_free(oi2_findings *pFindings) {
  std::free(pFindings->items);
  pFindings->items = nullptr;
  pFindings->count = 0;
}

size_t oi2_findings_count(const oi2_findings *pFindings, oi2_severity severity) {
  return std::count_if(pFindings->items, pFindings->items + pFindings->count,
                       [&](const oi2_finding &f) { return f.severity == severity; });
}
