// The extension input: one table of keywords, the read of aqx2d.ext through
// it, and the head of the head-dependent file with its echo.
#include "io/extension_input.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_stop.hpp"
#include "io/file_set.hpp"
#include "io/formatted_write.hpp"
#include "io/free_format.hpp"

namespace aqx2d {

namespace {

// True when `a` spells the lower-case word `b`, without regard to case.
bool same_word(std::string_view a, std::string_view b) {
  // Equal lengths are settled first, which keeps b[k] within range in the loop.
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    // Only `a` is folded, and only its ASCII letters. A table name holding a capital would
    // therefore never match.
    const char x = (a[k] >= 'A' && a[k] <= 'Z') ? char(a[k] - 'A' + 'a') : a[k];
    if (x != b[k]) return false;
  }
  return true;
}

// The values of one keyword line: each taken from the keyword's own line,
// its text kept for the echo.
class KeywordValues {
 public:
  // Keeps references to the line's read and echo entry and a view of the keyword, so all three
  // must outlive this object.
  KeywordValues(FreeFormatRead& read, InputUnit& in, std::string_view keyword, long line, ExtensionLine& echo)
      : read_(read), in_(in), keyword_(keyword), line_(line), echo_(echo) {}

  // A file name: a word, or a name between apostrophes.
  std::string file_name() {
    std::string v;
    take_word(v);
    return v;
  }
  // One word of a fixed set of words a keyword takes (an option).
  std::string word() {
    std::string v;
    take_word(v);
    return v;
  }
  // A switch: yes or no, without regard to case.
  bool yes_no() {
    std::string v;
    take_word(v);
    if (same_word(v, "yes")) return true;
    if (!same_word(v, "no")) {
      io_failure(in_.unit(), in_.name(), line_, "the keyword takes yes or no", v);
    }
    return false;
  }
  // The capacity of the run: large (true) or standard.
  bool capacity() {
    std::string v;
    take_word(v);
    if (same_word(v, "large")) return true;
    if (!same_word(v, "standard")) {
      io_failure(in_.unit(), in_.name(), line_, "the keyword takes large or standard", v);
    }
    return false;
  }
  // A real or an integer value.
  Real real() {
    Real v = 0.0;
    // The end of the line is tested before the read, so an absent value is reported as missing
    // rather than sought on the next line.
    if (read_.record_ends() || !read_.next(v)) missing();
    echo(format_records(REAL_VALUE, {v}));
    return v;
  }
  // A number, or else a file name: the word's text read as a number when
  // the whole of it is one.
  bool real_or_file_name(Real& value, std::string& name) {
    // The whole word must be a finite number. "12.5" gives a value, while "12.5m", "nan" and the
    // overflowing "1e999" are taken as file names. `value` is left untouched when a name is
    // returned.
    std::string v;
    take_word(v);
    char* end = nullptr;
    const double x = std::strtod(v.c_str(), &end);
    if (end != v.c_str() && *end == '\0' && std::isfinite(x)) {
      value = x;
      return true;
    }
    name = v;
    return false;
  }
  // True while the keyword's line holds further values.
  bool more() { return !read_.record_ends(); }
  Int integer() {
    Int v = 0;
    if (read_.record_ends() || !read_.next(v)) missing();
    echo(std::to_string(v));
    return v;
  }

 private:
  static inline const FieldList REAL_VALUE{R"~(1P,E12.5)~"};
  [[noreturn]] void missing() {
    io_failure(in_.unit(), in_.name(), line_, "the keyword needs its value on its own line", keyword_);
  }
  void take_word(std::string& v) {
    // An empty word, such as a name of two apostrophes with nothing between, counts as missing
    // too.
    if (read_.record_ends() || !read_.next(v) || v.empty()) missing();
    echo(v);
  }
  void echo(std::string_view text) {
    // Drops line ends at the back and blanks at the front, one character a pass, so that a number
    // formatted in a fixed width joins the echo without its padding.
    while (!text.empty() && (text.back() == '\n' || text.front() == ' ')) {
      text = text.back() == '\n' ? text.substr(0, text.size() - 1) : text.substr(1);
    }
    // Several values of one keyword are parted by a blank: zone 2 with yield 0.15 is echoed as "2
    // 1.50000E-01".
    if (!echo_.VALUE.empty()) echo_.VALUE.push_back(' ');
    echo_.VALUE += text;
  }
  FreeFormatRead& read_;
  InputUnit& in_;
  std::string_view keyword_;
  long line_;
  ExtensionLine& echo_;
};

// One keyword of the extension input and the read of its values.
struct ExtensionKeyword {
  std::string_view NAME;
  // A plain function pointer: the readers in the table capture nothing and work only on the two
  // arguments.
  void (*READ_VALUES)(KeywordValues& values, ExtensionSettings& extension);
};

// Every keyword the extension input knows, one feature a row.
const ExtensionKeyword KEYWORDS[] = {
    {"boundaries", [](KeywordValues& v, ExtensionSettings& e) { e.HEAD_DEPENDENT_FILE = v.file_name(); }},
    {"recharge", [](KeywordValues& v, ExtensionSettings& e) { e.RECHARGE_FILE = v.file_name(); }},
    {"budget", [](KeywordValues& v, ExtensionSettings& e) { e.BUDGET_FILE = v.file_name(); }},
    {"unconfined",
     [](KeywordValues& v, ExtensionSettings& e) {
       // At least one pair is required, and a zone without its yield ends the run, so the two
       // lists stay equal in length. "3 0.2 5 0.15" gives zones 3 and 5 with yields 0.2 and 0.15.
       do {
         e.UNCONFINED_ZONES.push_back(v.integer());
         e.SPECIFIC_YIELDS.push_back(v.real());
       } while (v.more());
     }},
    {"bottom",
     [](KeywordValues& v, ExtensionSettings& e) {
       // Set for both forms of the keyword. A number fills BOTTOM_VALUE and leaves BOTTOM_FILE
       // empty, which is how read_unconfined_layers tells the two apart.
       e.BOTTOM_GIVEN = true;
       v.real_or_file_name(e.BOTTOM_VALUE, e.BOTTOM_FILE);
     }},
    {"min_thick",
     [](KeywordValues& v, ExtensionSettings& e) {
       e.MINIMUM_THICKNESS_GIVEN = true;
       e.MINIMUM_THICKNESS = v.real();
     }},
    {"head_tol",
     [](KeywordValues& v, ExtensionSettings& e) {
       // Shared by head_tol, max_outer and relaxation: one of them is enough to set it.
       e.PICARD_GIVEN = true;
       e.HEAD_TOLERANCE = v.real();
     }},
    {"max_outer",
     [](KeywordValues& v, ExtensionSettings& e) {
       e.PICARD_GIVEN = true;
       e.OUTER_ITERATIONS = v.integer();
     }},
    {"relaxation",
     [](KeywordValues& v, ExtensionSettings& e) {
       e.PICARD_GIVEN = true;
       e.RELAXATION = v.real();
     }},
    {"periods", [](KeywordValues& v, ExtensionSettings& e) { e.STRESS_PERIODS = v.yes_no(); }},
    {"capacity", [](KeywordValues& v, ExtensionSettings& e) { e.LARGE_CAPACITY = v.capacity(); }},
};
constexpr std::size_t KEYWORD_COUNT = sizeof KEYWORDS / sizeof KEYWORDS[0];

const FieldList EXTENSION_TITLE(R"~(/,5X,"EXTENSION INPUT (aqx2d.ext)")~");
const FieldList EXTENSION_LINE(R"~(5X,A12,1X,A)~");
const FieldList NHD_ECHO(
    R"~(/,5X,"NHD    (# OF HEAD-DEPENDENT NODES)      = ",I6,/,)~"
    R"~(5X,"MAXOUT (MAX OUTER ITERATIONS PER STEP)  = ",I6)~");
const FieldList HEAD_DEPENDENT_TITLE(
    R"~(/,5X,"HEAD-DEPENDENT NODES (KIND 1 GENERAL HEAD, 2 RIVER, 3 DRAIN)",/,)~"
    R"~(1X,"  ENTRY   NODE  KIND  GROUP  CONDUCTANCE       BOTTOM")~");
const FieldList HEAD_DEPENDENT_ROW(R"~(1X,I7,I7,I6,I7,2(1P,E13.5))~");
const FieldList DIRICHLET_PRECEDENCE(
    R"~(5X,"HEAD-DEPENDENT NODE ",I7," (ENTRY ",I6,") IS A DIRICHLET NODE: ITS PRESCRIBED HEAD HOLDS")~");

const FieldList UNCONFINED_TITLE(R"~(/,5X,"UNCONFINED ZONES",/,1X,"   ZONE  SPECIFIC YIELD")~");
const FieldList UNCONFINED_ROW(R"~(1X,I7,1P,E16.5)~");
const FieldList UNIFORM_BOTTOM(R"~(5X,"BOTTOM OF EVERY NODE = ",1P,E12.5)~");
const FieldList BOTTOM_LIST_TITLE(R"~(/,5X,"BOTTOM ELEVATION OF THE NODES")~");
const FieldList BOTTOM_LIST(R"~(4(1X,I7,1P,E13.5))~");

// The zones of keyword "unconfined" with their yields, and the bottom of
// every node: one value for all, or N values of one read on unit 18 (those
// beyond the capacity read but not stored), listed when IPRT1 >= 2.
void read_unconfined_layers(Model& m, Units& units) {
  const ExtensionSettings& e = m.EXTENSION;
  UnconfinedLayers& u = m.UNCONFINED;
  u.ACTIVE = !e.UNCONFINED_ZONES.empty();
  // Without unconfined zones a bottom keyword has no effect here, and its file is not read.
  if (!u.ACTIVE) return;
  OutputUnit& listing = units.listing;
  write_record(listing, UNCONFINED_TITLE);
  for (std::size_t k = 0; k < e.UNCONFINED_ZONES.size(); ++k) {
    write_record(listing, UNCONFINED_ROW, {e.UNCONFINED_ZONES[k], e.SPECIFIC_YIELDS[k]});
  }
  // Bounds the storage by the node limit, because the capacity check has not yet refused an
  // oversized model. A negative N gives 0.
  const Int n = std::clamp<Int>(m.N, 0, m.LIMITS.NODES);
  if (e.BOTTOM_FILE.empty()) {
    // Element 0 is unused, so that a node number is its own index.
    u.BOTTOM.assign(std::size_t(n) + 1, e.BOTTOM_VALUE);
    if (e.BOTTOM_GIVEN) write_record(listing, UNIFORM_BOTTOM, {e.BOTTOM_VALUE});
    return;
  }
  FreeFormatRead r(units.bottom);
  u.BOTTOM.assign(std::size_t(n) + 1, 0.0);
  // Runs to N rather than n, so the full list is consumed even when its tail is not stored.
  for (Int k = 1; k <= m.N; ++k) {
    Real v = 0.0;
    r.next(v);
    if (k <= n) u.BOTTOM[k] = v;
  }
  r.finish();
  if (m.IPRT1 >= 2) {
    write_record(listing, BOTTOM_LIST_TITLE);
    // Two items per node, the number and then the bottom: k = 0 and 1 give node 1 and BOTTOM[1], k
    // = 2 and 3 give node 2 and BOTTOM[2]. The layout puts four such pairs on a line.
    write_sequence(listing, BOTTOM_LIST, 2 * std::size_t(n), [&](std::size_t k) -> Value {
      const Int node = Int(k / 2) + 1;
      if (k % 2 == 0) return Value(node);
      return Value(u.BOTTOM[node]);
    });
  }
}

}  // namespace

void READ_EXTENSION_LIST(InputUnit& in, ExtensionSettings& extension) {
  extension.PRESENT = true;
  // Line on which each table row was first met; 0 means not yet.
  std::vector<long> first_line(KEYWORD_COUNT, 0);
  for (;;) {
    FreeFormatRead r(in);
    // Running out of input where a keyword would start is the normal end of the loop, not an
    // error.
    r.allow_end_before_first_value();
    std::string keyword;
    r.next(keyword);
    if (r.hit_end()) break;
    // Taken before the values are read, so that errors name the keyword's own line.
    const long line = in.line();
    // KEYWORD_COUNT stands for no match.
    std::size_t row = KEYWORD_COUNT;
    for (std::size_t k = 0; k < KEYWORD_COUNT; ++k) {
      if (same_word(keyword, KEYWORDS[k].NAME)) row = k;
    }
    if (row == KEYWORD_COUNT) io_failure(in.unit(), in.name(), line, "unknown keyword", keyword);
    if (first_line[row] != 0) {
      io_failure(in.unit(), in.name(), line,
                 "keyword given twice (first on line " + std::to_string(first_line[row]) + ")", keyword);
    }
    first_line[row] = line;
    // The entry is added before its values are read because they are echoed straight into it.
    // Nothing else is added meanwhile, so the reference to back() stays valid. The name comes from
    // the table, so "PERIODS" is echoed as "periods".
    extension.LINES.push_back(ExtensionLine{std::string(KEYWORDS[row].NAME), ""});
    KeywordValues values(r, in, KEYWORDS[row].NAME, line, extension.LINES.back());
    KEYWORDS[row].READ_VALUES(values, extension);
    r.finish();
  }
}

void READ_EXTENSION(Model& m, Units& units) {
  if (!m.EXTENSION.PRESENT) return;
  OutputUnit& listing = units.listing;
  write_record(listing, EXTENSION_TITLE);
  for (const ExtensionLine& line : m.EXTENSION.LINES) write_record(listing, EXTENSION_LINE, {line.KEYWORD, line.VALUE});
  // Set ahead of the return below, since recharge and unconfined zones do not depend on a
  // head-dependent file.
  m.RECHARGE.ACTIVE = !m.EXTENSION.RECHARGE_FILE.empty();
  read_unconfined_layers(m, units);
  if (m.EXTENSION.HEAD_DEPENDENT_FILE.empty()) return;

  HeadDependentBoundaries& hd = m.HEAD_DEPENDENT;
  InputUnit& in = units.head_dependent;
  read_free(in, hd.NHD, hd.MAX_OUTER_ITERATIONS);
  write_record(listing, NHD_ECHO, {hd.NHD, hd.MAX_OUTER_ITERATIONS});
  // Each array starts with an unused element 0, so entry k of the file lies at index k.
  hd.NODES.assign(1, 0);
  hd.KIND.assign(1, 0);
  hd.GROUP.assign(1, 0);
  hd.CONDUCTANCE.assign(1, 0.0);
  hd.BOTTOM.assign(1, 0.0);
  if (m.IPRT1 >= 1 && hd.NHD > 0) write_record(listing, HEAD_DEPENDENT_TITLE);
  for (Int k = 1; k <= hd.NHD; ++k) {
    Int node = 0, kind = 0, group = 0;
    Real conductance = 0.0, bottom = 0.0;
    read_free(in, node, kind, group, conductance, bottom);
    if (m.IPRT1 >= 1) write_record(listing, HEAD_DEPENDENT_ROW, {k, node, kind, group, conductance, bottom});
    // Skips the storing but not the reading: every record must be consumed for the later read of
    // the series to start at the right place.
    if (k > m.LIMITS.HEAD_DEPENDENT) continue;
    hd.NODES.push_back(node);
    hd.KIND.push_back(kind);
    hd.GROUP.push_back(group);
    hd.CONDUCTANCE.push_back(conductance);
    hd.BOTTOM.push_back(bottom);
  }

  // The Dirichlet row takes precedence at a node that is both.
  if (m.N >= 1 && m.N <= m.LIMITS.NODES) {
    // One flag per node, so each entry is looked up directly instead of searching the Dirichlet
    // list.
    std::vector<char> dirichlet(std::size_t(m.N) + 1, 0);
    for (Int i = 1; i <= std::min<Int>(m.NP, Int(m.DIRICHLET_NODES.size()) - 1); ++i) {
      const Int n = m.DIRICHLET_NODES[i];
      if (n >= 1 && n <= m.N) dirichlet[n] = 1;
    }
    for (Int k = 1; k < Int(hd.NODES.size()); ++k) {
      const Int n = hd.NODES[k];
      // The node number comes straight from the file, so its range is tested before it is used as
      // an index. The entry stays stored; only a message is written.
      if (n >= 1 && n <= m.N && dirichlet[n] != 0) write_record(listing, DIRICHLET_PRECEDENCE, {n, k});
    }
  }
}

void INDEX_HEAD_DEPENDENT_GROUPS(HeadDependentBoundaries& hd) {
  // GROUP must hold NHD + 1 elements, which is true only when no entry was dropped at the limit. A
  // negative NHD gives an empty list.
  std::vector<Int> groups(hd.GROUP.begin() + 1, hd.GROUP.begin() + 1 + std::max(hd.NHD, 0));
  std::sort(groups.begin(), groups.end());
  // unique removes only adjacent repeats, hence the sort before it.
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  hd.NGROUP = Int(groups.size());
  hd.GROUP_NUMBERS.assign(1, 0);
  hd.GROUP_NUMBERS.insert(hd.GROUP_NUMBERS.end(), groups.begin(), groups.end());
  hd.GROUP_INDEX.assign(std::size_t(std::max(hd.NHD, 0)) + 1, 0);
  hd.SWITCHING = false;
  for (Int k = 1; k <= hd.NHD; ++k) {
    // Position in the sorted list, counted from 1. Groups 7, 3, 7 give GROUP_NUMBERS 3, 7 from
    // index 1 on, NGROUP 2 and indices 2, 1, 2.
    hd.GROUP_INDEX[k] = Int(std::lower_bound(groups.begin(), groups.end(), hd.GROUP[k]) - groups.begin()) + 1;
    if (hd.KIND[k] == KIND_RIVER || hd.KIND[k] == KIND_DRAIN) hd.SWITCHING = true;
  }
}

}  // namespace aqx2d

namespace aqx2d {

void INDEX_UNCONFINED_ZONES(Model& m) {
  UnconfinedLayers& u = m.UNCONFINED;
  if (!u.ACTIVE) return;
  const ExtensionSettings& e = m.EXTENSION;
  u.SPECIFIC_YIELD.assign(std::size_t(m.NZONE) + 1, 0.0);
  // A copy, so SPECIFIC_STORAGE keeps the values that were read when unconfined zones are set to
  // zero below.
  u.CONFINED_STORAGE.assign(m.SPECIFIC_STORAGE.begin(), m.SPECIFIC_STORAGE.begin() + m.NZONE + 1);
  for (std::size_t k = 0; k < e.UNCONFINED_ZONES.size(); ++k) {
    // Used as an index without a test here, so zones must already be known to lie within 1 to
    // NZONE. If a zone is listed twice, its last yield holds.
    const Int z = e.UNCONFINED_ZONES[k];
    u.SPECIFIC_YIELD[z] = e.SPECIFIC_YIELDS[k];
    u.CONFINED_STORAGE[z] = 0.0;
  }
  u.MINIMUM_THICKNESS = e.MINIMUM_THICKNESS;
  u.HEAD_TOLERANCE = e.HEAD_TOLERANCE;
  u.RELAXATION = e.RELAXATION;
  u.MAX_OUTER_ITERATIONS = e.OUTER_ITERATIONS;
  // MAXOUT takes part only when a head-dependent file was given: max_outer 20 with MAXOUT 50 gives
  // 50.
  if (!e.HEAD_DEPENDENT_FILE.empty()) {
    u.MAX_OUTER_ITERATIONS = std::max(u.MAX_OUTER_ITERATIONS, m.HEAD_DEPENDENT.MAX_OUTER_ITERATIONS);
  }
}

}  // namespace aqx2d
