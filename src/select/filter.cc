// oi2_filter: a plan for every input table (its rows, channels and FLAG,
// whether a table still refers to it), then one copy of what is kept, so
// that the input and the output are all that is ever held.
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>

#include "diagnostics.h"
#include "filter_plan.h"
#include "observables.h"
#include "oi2_kept.h"
#include "sky.h"

using namespace oifits;

namespace {

// Cuts a dataset down to what a set of criteria keeps. oi2_filter turns the options into Criteria
// and fills one TablePlan per input table, at that table's own index: first the rows and channels
// of the tables whose rows are selected, then the other tables and OI_TARGET rows still referred
// to, then the pairs of OI_CORR. Only then does copy_plans build the output, and the criteria are
// added to its primary header as HISTORY. The plans point into the ChannelCuts instead of holding
// channel lists, so the cuts must stay alive and in place until the copy is done.
template <class T> std::vector<T> list(const T *items, std::size_t n) {
  return items ? std::vector<T>(items, items + n) : std::vector<T>();
}

std::vector<std::string> names(const char *const *items, std::size_t n, bool normalised) {
  std::vector<std::string> out;
  // A null array gives an empty list, which the callers read as "no such criterion"; null entries
  // are skipped.
  for (std::size_t i = 0; items && i < n; ++i)
    if (items[i])
      out.push_back(normalised ? normalised_name(items[i]) : model_text(items[i]));
  return out;
}

Criteria criteria_of(const oi2_filter_options &o) {
  Criteria c;
  // Targets are held twice: normalised for matching against the names from target_names, and as
  // given for the HISTORY text.
  c.targets = names(o.target, o.ntarget, true);
  c.targets_given = names(o.target, o.ntarget, false);
  c.insnames = names(o.insname, o.ninsname, false);
  c.arrnames = names(o.arrname, o.narrname, false);
  c.stations = names(o.station, o.nstation, false);
  c.nights = list(o.night, o.nnight);
  c.mjd = list(o.mjd, o.nmjd);
  c.wavelength = list(o.wavelength, o.nwavelength);
  c.baseline = list(o.baseline, o.nbaseline);
  c.snr = o.snr;
  c.ranges = list(o.range, o.nrange);
  c.exclude = o.exclude;
  c.drop_flagged = o.drop_flagged;
  return c;
}

TargetNames target_names(const oi2_dataset &d) {
  TargetNames out;
  for (std::size_t i = 0; i < oi2_count(&d, OI2_TARGET); ++i) {
    auto *t = reinterpret_cast<const oi2_target *>(oi2_nth(&d, OI2_TARGET, i));
    for (long r = 0; t->target_id.present && t->target.present && r < t->head.numrec; ++r)
      out.emplace(t->target_id.data[r], normalised_name(t->target.data[r]));
  }
  return out;
}

bool has_rows(oi2_kind kind) { return is_measurement(kind) || kind == OI2_INSPOL; }

std::string text(double x) {
  char buf[32];
  // to_chars writes the shortest text that reads back as the same double and ends it with no null,
  // so the string is built from the two pointers. 32 bytes hold any double in this form.
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, x).ptr);
}

// The channels of each measurement table, from its INSNAME's cut.
void plan_channels(const oi2_dataset &d, ChannelCuts &cuts, std::vector<TablePlan> &plans,
                   oi2_notes *notes) {
  for (std::size_t i = 0; i < d.ntables; ++i) {
    const oi2_table &t = *d.tables[i];
    const char *insname = keyword_text(&t, "INSNAME");
    auto at = is_measurement(t.kind) && insname ? cuts.find(insname) : cuts.end();
    if (at == cuts.end())
      continue;
    const oi2_wavelength *wl = oi2_lookup_wavelength(&d, insname);
    // A cut lists row numbers of the OI_WAVELENGTH, which are channel numbers of this table only
    // when both have the same count. Otherwise channels stays null, which means all of them.
    if (wl && wl->head.numrec == t.nwave)
      plans[i].channels = &at->second;
    else
      note(notes, table_label(t) + ": not cut: its channels are not those of its OI_WAVELENGTH");
  }
}

// OI_INSPOL's rows name their INSNAME: the table takes the cut of the
// first row whose INSNAME is cut; rows of an INSNAME cut otherwise (or not
// at all) are removed.
void plan_inspol(const oi2_dataset &d, const oi2_table &t, ChannelCuts &cuts, TablePlan &plan,
                 oi2_notes *notes) {
  const oi2_text *insname = column_values<oi2_text>(&t, "INSNAME");
  if (!insname || plan.rows.empty())
    return;
  // Null stands for "not cut", whether the INSNAME has no cut or its OI_WAVELENGTH does not have
  // the table's channel count.
  auto cut_of = [&](const char *name) -> const std::vector<int> * {
    auto at = cuts.find(name);
    const oi2_wavelength *wl = oi2_lookup_wavelength(&d, name);
    return at != cuts.end() && wl && wl->head.numrec == t.nwave ? &at->second : nullptr;
  };
  // The assignment inside the test is meant: the loop stops at the first row with a cut, and
  // channels ends null when there is none, in which case no row is removed below.
  for (long r : plan.rows)
    if ((plan.channels = cut_of(insname[r])))
      break;
  const std::size_t before = plan.rows.size();
  // Cuts are compared by address, so rows of two INSNAMEs do not mix even if their channel lists
  // are equal. With rows B, A, A and only A cut, the table takes A's cut and row 0 goes.
  plan.rows.erase(std::remove_if(plan.rows.begin(), plan.rows.end(),
                                 [&](long r) { return cut_of(insname[r]) != plan.channels; }),
                  plan.rows.end());
  if (plan.rows.size() != before)
    note(notes, table_label(t) + ": " + std::to_string(before - plan.rows.size()) +
                    " rows removed: the channels of their INSNAME are not cut as the table's");
}

// What the kept tables still refer to, and what the input did.
struct References {
  std::set<std::string> insnames, arrnames, corrnames;
  std::set<int32_t> targets;

  // A null plan counts every row of the table, as the input had it; with a plan only its kept rows
  // count.
  void add(const oi2_table &t, const TablePlan *plan) {
    const bool all = !plan || plan->all_rows;
    auto each_row = [&](auto f) {
      for (long i = 0; i < (all ? t.numrec : long(plan->rows.size())); ++i)
        f(all ? i : plan->rows[std::size_t(i)]);
    };
    for (const char *key : {"INSNAME", "ARRNAME", "CORRNAME"})
      if (const char *name = keyword_text(&t, key))
        (key[0] == 'I' ? insnames : key[0] == 'A' ? arrnames : corrnames).insert(name);
    if (const oi2_text *column = column_values<oi2_text>(&t, "INSNAME"))
      each_row([&](long r) { insnames.insert(column[r]); });
    if (const int32_t *ids = column_values<int32_t>(&t, "TARGET_ID"))
      each_row([&](long r) { targets.insert(ids[r]); });
  }
};

// Which tables (and OI_TARGET rows) are kept: a table with rows and
// channels left, and what a kept table refers to; what no table referred
// to in the input stays unless a criterion names it out.
void plan_references(const oi2_dataset &d, const Criteria &c, const TargetNames &targets,
                     const ChannelCuts &cuts, std::vector<TablePlan> &plans) {
  // Comparing the two sets tells a table that lost its last reference from one that never had any.
  References before, after;
  for (std::size_t i = 0; i < d.ntables; ++i) {
    const oi2_table &t = *d.tables[i];
    if (!has_rows(t.kind))
      continue;
    TablePlan &p = plans[i];
    p.all_rows = long(p.rows.size()) == t.numrec;
    // Null channels means uncut and an empty list means nothing left, so only the latter drops the
    // table. OI_INSPOL may stay with no channels at all, a measurement table may not.
    p.keep = !p.rows.empty() && !(p.channels && p.channels->empty()) &&
             (t.kind == OI2_INSPOL || t.nwave > 0);
    before.add(t, nullptr);
    if (p.keep)
      after.add(t, &p);
  }
  auto kept = [&](const std::set<std::string> &was, const std::set<std::string> &is,
                  const std::vector<std::string> &criterion, const char *name) {
    if (!name)
      return true;
    // A name the input referred to depends only on whether a kept table still uses it. The
    // criterion is asked only about names nothing referred to.
    if (was.count(name))
      return is.count(name) > 0;
    return criterion.empty() || c.keeps(std::find(criterion.begin(), criterion.end(), name) !=
                                        criterion.end());
  };
  // There is no criterion on CORRNAME, so an OI_CORR that nothing referred to in the input stays.
  const std::vector<std::string> none;
  for (std::size_t i = 0; i < d.ntables; ++i) {
    const oi2_table &t = *d.tables[i];
    TablePlan &p = plans[i];
    switch (t.kind) {
    case OI2_WAVELENGTH: {
      const char *insname = keyword_text(&t, "INSNAME");
      auto cut = insname ? cuts.find(insname) : cuts.end();
      p.keep = kept(before.insnames, after.insnames, c.insnames, insname) &&
               !(cut != cuts.end() && cut->second.empty());
      // The rows of an OI_WAVELENGTH are its channels, so the cut becomes its row list. This keeps
      // it in step with the measurement tables cut by the same list.
      if (p.keep && cut != cuts.end()) {
        p.all_rows = false;
        p.rows.assign(cut->second.begin(), cut->second.end());
      }
      break;
    }
    case OI2_ARRAY:
      p.keep = kept(before.arrnames, after.arrnames, c.arrnames, keyword_text(&t, "ARRNAME"));
      break;
    case OI2_CORR:
      p.keep = kept(before.corrnames, after.corrnames, none, keyword_text(&t, "CORRNAME"));
      break;
    case OI2_TARGET: {
      const int32_t *ids = column_values<int32_t>(&t, "TARGET_ID");
      p.all_rows = false;
      for (long r = 0; r < t.numrec; ++r) {
        const bool referred = ids && before.targets.count(ids[r]);
        auto name = ids ? targets.find(ids[r]) : targets.end();
        const bool named = name != targets.end() &&
                           std::find(c.targets.begin(), c.targets.end(), name->second) !=
                               c.targets.end();
        // A row that was referred to follows the kept tables; any other is judged by its name. If
        // rows 1 and 2 were both in use and only target 1 has data left, row 2 goes even when no
        // target criterion was given.
        if (referred ? after.targets.count(ids[r]) > 0 : c.targets.empty() || c.keeps(named))
          p.rows.push_back(r);
      }
      p.all_rows = long(p.rows.size()) == t.numrec;
      p.keep = !p.rows.empty();
      break;
    }
    default:
      break;
    }
  }
}

// FLAG of a copied measurement table from its plan's flags.
bool set_flags(oi2_table *out, const oi2_table &in, const TablePlan &p) {
  if (p.flags.empty())
    return true;
  STATUS status = 0;
  if (!column_values<char>(out, "FLAG") && oi2_table_add(out, "FLAG", &status))
    return false;
  auto *flag = const_cast<char *>(column_values<char>(out, "FLAG"));
  for (long r = 0; r < out->numrec; ++r)
    for (int k = 0; k < out->nwave; ++k) {
      // The flags have one row per kept row but the input's full channel count, while the output
      // is packed. With channels {2,3} of 4, output row 1 and k = 0 read p.flags[1*4+2] =
      // p.flags[6] and write flag[1*2+0] = flag[2].
      const int ch = p.channels ? (*p.channels)[std::size_t(k)] : k;
      flag[r * out->nwave + k] = p.flags[std::size_t(r) * std::size_t(in.nwave) + std::size_t(ch)];
    }
  return true;
}

// What the plan removes of a table, a note each.
void note_removed(const oi2_table &t, const TablePlan &p, oi2_notes *notes) {
  const std::string label = table_label(t);
  if (!p.keep) {
    note(notes, label + " removed: " +
                    (has_rows(t.kind) ? "no rows or channels left" : "no table refers to it any more"));
    return;
  }
  const long rows = p.all_rows ? t.numrec : long(p.rows.size());
  // Rows of OI_WAVELENGTH are reported as channels: 10 rows cut to 7 give "3 of 10 channels
  // removed".
  if (t.kind == OI2_WAVELENGTH && rows != t.numrec)
    note(notes, label + ": " + std::to_string(t.numrec - rows) + " of " +
                    std::to_string(t.numrec) + " channels removed");
  else if (rows != t.numrec && t.kind != OI2_CORR) // rebuild_corr tells
    note(notes, label + ": " + std::to_string(t.numrec - rows) + " of " +
                    std::to_string(t.numrec) + " rows removed");
  if (p.channels && long(p.channels->size()) != t.nwave)
    note(notes, label + ": " + std::to_string(t.nwave - long(p.channels->size())) + " of " +
                    std::to_string(t.nwave) + " channels removed");
  if (p.flagged)
    note(notes, label + ": " + std::to_string(p.flagged) + " cells flagged");
}

// The filter as one line of text: what was kept (or removed).
std::string statement(const Criteria &c) {
  std::string s = c.exclude ? "oifits filter removed" : "oifits filter kept";
  bool first = true;
  // The first part follows a space and later ones "; ", so targets A and B with an SNR limit of 5
  // read "oifits filter kept target A,B; snr >=5".
  auto part = [&](const char *name, const std::string &values) {
    s += std::string(first ? " " : "; ") + name + (values.empty() ? "" : " ") + values;
    first = false;
  };
  auto join = [](const std::vector<std::string> &v) {
    std::string out;
    for (const std::string &x : v)
      out += (out.empty() ? "" : ",") + x;
    return out;
  };
  auto ranges = [](const std::vector<oi2_range> &v) {
    std::string out;
    for (const oi2_range &r : v)
      out += (out.empty() ? "" : ",") + text(r.min) + ":" + text(r.max);
    return out;
  };
  if (!c.targets.empty()) part("target", join(c.targets_given));
  if (!c.insnames.empty()) part("insname", join(c.insnames));
  if (!c.arrnames.empty()) part("arrname", join(c.arrnames));
  if (!c.nights.empty()) {
    std::vector<std::string> nights;
    for (long n : c.nights)
      nights.push_back(std::to_string(n));
    part("night", join(nights));
  }
  if (!c.mjd.empty()) part("mjd", ranges(c.mjd));
  if (!c.wavelength.empty()) part("wavelength", ranges(c.wavelength) + " m");
  if (!c.stations.empty()) part("station", join(c.stations));
  if (!c.baseline.empty()) part("baseline", ranges(c.baseline) + " m");
  // This tests whether a limit was given, not its value, so a limit of 0 is stated too.
  if (c.snr) part("snr", ">=" + text(*c.snr));
  for (const oi2_column_range &r : c.ranges)
    part("range", std::string(r.column) + " " + text(r.min) + ":" + text(r.max));
  if (c.drop_flagged)
    part("no rows or channels wholly flagged", "");
  if (first)
    s += " everything";
  return s;
}

// The statement as HISTORY cards of the primary header: one, or more
// where it is longer than a card holds.
bool add_history(oi2_dataset *out, const std::string &line) {
  oi2_kept *kept = kept_of(&out->primary.head);
  if (!kept)
    return false;
  constexpr std::size_t kText = 72; // of a card's 80 after "HISTORY "
  std::string text = line;
  for (char &ch : text) // a header holds printable ASCII alone
    if (ch < 0x20 || ch > 0x7e)
      ch = '?';
  // A line of 150 characters makes three cards, of 72, 72 and 6 characters of text.
  for (std::size_t at = 0; at < text.size(); at += kText) {
    std::string card = "HISTORY " + text.substr(at, kText);
    card.resize(80, ' ');
    HeaderItem item;
    item.type = HeaderItem::KEPT;
    // The index is taken before the card is pushed, so it is the position the card is about to
    // get.
    item.index = int(kept->cards.size());
    kept->cards.push_back(card.substr(0, card.find_last_not_of(' ') + 1));
    kept->header.push_back(std::move(item));
  }
  return true;
}

// Copies what the plans keep into `out`; false when out of memory.
bool copy_plans(const oi2_dataset &in, const std::vector<TablePlan> &plans, oi2_dataset *out,
               oi2_notes *notes) {
  if (!cut_fields(&in.primary.head, &out->primary.head, nullptr, nullptr, notes))
    return false;
  // This is indexed like the input, with null for a dropped table, whereas out->tables is packed.
  // rebuild_corr needs the input's index to match each copy with its plan.
  std::vector<oi2_table *> copied(in.ntables, nullptr);
  // With no tables the allocation is skipped, since calloc of zero items may return null and would
  // pass for a failure.
  if (in.ntables &&
      !(out->tables = static_cast<oi2_table **>(std::calloc(in.ntables, sizeof(oi2_table *)))))
    return false;
  for (std::size_t i = 0; i < in.ntables; ++i) {
    const oi2_table *t = in.tables[i];
    const TablePlan &p = plans[i];
    if (!p.keep)
      continue;
    auto *copy = static_cast<oi2_table *>(std::calloc(1, kind_of(t->kind).record_size));
    if (!copy)
      return false;
    // The table is entered in the output before its columns are filled, so that oi2_dataset_free
    // reaches it when a later step fails.
    out->tables[out->ntables++] = copy;
    if (!cut_fields(t, copy, p.all_rows ? nullptr : &p.rows, p.channels, notes) ||
        !set_flags(copy, *t, p))
      return false;
    copied[i] = copy;
  }
  // This waits until all tables are copied, because it rewrites the CORRINDX_* of the copies that
  // refer to each OI_CORR.
  rebuild_corr(in, plans, copied, notes);
  return copy_extensions(in, out);
}

} // namespace

STATUS oi2_filter(const oi2_dataset *in, const oi2_filter_options *options, oi2_dataset *out,
                  oi2_notes *notes, STATUS *pStatus) {
  // An error already set on entry is passed back and `out` is left untouched.
  if (*pStatus)
    return *pStatus;
  // This has to come before the memset, which would otherwise wipe the input.
  if (in == out) {
    fail(pStatus, BAD_OPTION, "a dataset cannot be filtered onto itself");
    return *pStatus;
  }
  std::memset(out, 0, sizeof *out);
  const oi2_filter_options none = OI2_FILTER_OPTIONS_INIT;
  const Criteria c = criteria_of(options ? *options : none);
  if (!ranges_valid(c, pStatus))
    return *pStatus;
  const TargetNames targets = target_names(*in);
  ChannelCuts cuts = channel_cuts(*in, c);
  std::vector<TablePlan> plans(in->ntables);
  for (std::size_t i = 0; i < in->ntables; ++i)
    if (has_rows(in->tables[i]->kind))
      plans[i].rows = kept_rows(*in, *in->tables[i], c, targets, notes);
  // The cuts must be final before plan_channels and plan_inspol, which store pointers to their
  // lists.
  apply_values(*in, c, plans, cuts);
  plan_channels(*in, cuts, plans, notes);
  for (std::size_t i = 0; i < in->ntables; ++i)
    if (in->tables[i]->kind == OI2_INSPOL)
      plan_inspol(*in, *in->tables[i], cuts, plans[i], notes);
  // References are counted from the final rows and channels, and plan_corr then reads the keep and
  // all_rows set here, so these two calls cannot move up or swap.
  plan_references(*in, c, targets, cuts, plans);
  plan_corr(*in, plans);
  for (std::size_t i = 0; i < in->ntables; ++i)
    note_removed(*in->tables[i], plans[i], notes);
  // A failure in either step frees the partial output and is reported as a lack of memory.
  if (!copy_plans(*in, plans, out, notes) || !add_history(out, statement(c))) {
    oi2_dataset_free(out);
    fail(pStatus, MEMORY_ALLOCATION, "cannot allocate the filtered dataset");
  }
  return *pStatus;
}
