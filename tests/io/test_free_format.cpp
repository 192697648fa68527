// The free-format read: reference reads rendered by a list-directed reader,
// the separator and value forms beyond them, input errors, the end of a
// boundary series, and long lines through the fixed buffer.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/run_stop.hpp"
#include "io/file_set.hpp"
#include "io/free_format.hpp"
#include "support/model_dir.hpp"
#include "support/stops.hpp"

namespace {

using aqx2d::FreeFormatRead;
using aqx2d::InputUnit;
using aqx2d::Int;
using aqx2d::Real;
using aqx2d::RunStop;
using aqx2d::testing::stop_message;
using aqx2d::testing::ModelDir;

constexpr Int INT_START = -777;
constexpr Real REAL_START = -777.5;
constexpr double U = std::numeric_limits<double>::quiet_NaN();  // "left unchanged" in expectation tables

std::uint64_t bits(Real v) { return std::bit_cast<std::uint64_t>(v); }

// The variables of one read of a pattern of I (integer) and R (real) kinds,
// all starting from the sentinels.
struct Variables {
  std::string pattern;
  std::vector<Int> iv;
  std::vector<Real> rv;
  explicit Variables(std::string p) : pattern(std::move(p)), iv(pattern.size(), INT_START), rv(pattern.size(), REAL_START) {}
};

// One read of every variable of the pattern, then the end of the read.
void read_pattern(InputUnit& in, Variables& v) {
  FreeFormatRead r(in);
  for (std::size_t k = 0; k < v.pattern.size(); ++k) {
    if (v.pattern[k] == 'I')
      r.next(v.iv[k]);
    else
      r.next(v.rv[k]);
  }
  r.finish();
}

Int read_one_integer(InputUnit& in) {
  Int k = INT_START;
  aqx2d::read_free(in, k);
  return k;
}


// The input with a run of blanks at the end of its last line, so that every
// value has plenty of characters behind it in the buffer (the reader takes
// a shorter way through such values); an empty input stays empty.
std::string with_room(const std::string& input) {
  const std::string room(100, ' ');
  if (input.empty()) return input;
  std::size_t end = input.size();
  if (input.back() == '\n') end -= input.size() >= 2 && input[input.size() - 2] == '\r' ? 2 : 1;
  return input.substr(0, end) + room + input.substr(end);
}

// Every table runs on the input as it is and with room behind its values.
std::vector<std::string> both_ways(const std::string& input) { return {input, with_room(input)}; }

// Expected values against a read: an integer position compares equal, a real
// position compares bit for bit; U means the sentinel is still there.
void expect_values(const Variables& v, const std::vector<double>& expected) {
  ASSERT_EQ(v.pattern.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    const bool unchanged = std::isnan(expected[k]);
    if (v.pattern[k] == 'I')
      EXPECT_EQ(v.iv[k], unchanged ? INT_START : Int(expected[k])) << "variable " << k + 1;
    else
      EXPECT_EQ(bits(v.rv[k]), bits(unchanged ? REAL_START : expected[k])) << "variable " << k + 1 << " = " << v.rv[k];
  }
}

// ---------------------------------------------------------------------------
// Reference reads

struct ReferenceCase {
  std::string section, pattern, input;
  int status = 0;
  std::vector<std::string> values;  // "I <int>" or "R <hex bits> ..."
  std::string next;                 // "42", "status -1" or "" when not given
};

std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t k = 0; k < s.size(); ++k) {
    if (s[k] == '\\' && k + 1 < s.size()) {
      const char c = s[++k];
      out.push_back(c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c);
    } else {
      out.push_back(s[k]);
    }
  }
  return out;
}

std::vector<ReferenceCase> reference_cases() {
  std::ifstream in(std::string(AQX2D_TEST_DIR) + "/data/free-format-reads.txt");
  EXPECT_TRUE(in.good()) << "missing tests/data/free-format-reads.txt";
  std::vector<ReferenceCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    if (line == "=== CASE") {
      cases.emplace_back();
      continue;
    }
    if (cases.empty() || line.empty() || line[0] == '#') continue;
    ReferenceCase& c = cases.back();
    const std::size_t blank = line.find(' ');
    const std::string key = line.substr(0, blank);
    const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (key == "SECTION") c.section = rest;
    else if (key == "PATTERN") c.pattern = rest;
    else if (key == "INPUT") c.input = unescape(rest);
    else if (key == "STATUS") c.status = std::stoi(rest);
    else if (key == "I" || key == "R") c.values.push_back(line);
    else if (key == "NEXT") c.next = rest;
  }
  return cases;
}

// Checks the variables of a read against the reference values of the case.
void expect_reference_values(const ReferenceCase& c, const Variables& v) {
  ASSERT_EQ(c.values.size(), c.pattern.size());
  for (std::size_t k = 0; k < c.values.size(); ++k) {
    std::istringstream s(c.values[k].substr(2));
    if (c.pattern[k] == 'I') {
      long long want = 0;
      s >> want;
      EXPECT_EQ(v.iv[k], want) << "variable " << k + 1;
    } else {
      std::string hex;
      s >> hex;
      EXPECT_EQ(bits(v.rv[k]), std::stoull(hex, nullptr, 16)) << "variable " << k + 1 << " = " << v.rv[k];
    }
  }
}

// Where the following read starts: the integer it gets, or an end of file.
void expect_reference_next(const ReferenceCase& c, InputUnit& in) {
  if (c.next == "status -1") {
    EXPECT_EQ(stop_message([&] { read_one_integer(in); }).find("end of file during read") != std::string::npos, true);
  } else {
    ASSERT_FALSE(c.next.empty());
    EXPECT_EQ(read_one_integer(in), std::stoi(c.next));
  }
}

TEST(ReferenceReads, EveryReadWithinTheRulesGivesTheReferenceValuesAndNextStart) {
  const auto cases = reference_cases();
  int within_rules = 0;
  for (const ReferenceCase& c : cases) {
    if (c.section != "rules") continue;
    ++within_rules;
    ASSERT_EQ(c.status, 0);
    for (const std::string& text : both_ways(c.input)) {
      SCOPED_TRACE("pattern " + c.pattern + ", input \"" + text + "\"");
      InputUnit in;
      in.open_text(8, "vec.dat", text);
      Variables v(c.pattern);
      read_pattern(in, v);
      expect_reference_values(c, v);
      expect_reference_next(c, in);
    }
  }
  EXPECT_GT(within_rules, 0);
}

// The inputs beyond the rules that are input errors here: the value is not a
// finite number of the rules' form, or the file ends inside the read.
struct OurError {
  std::string pattern, input, message;
};

const std::vector<OurError> REFERENCE_ERRORS = {
    {"III", "1 2\n", "aqx2d: unit 8 (vec.dat) line 1: end of file during read"},
    {"I", "", "aqx2d: unit 8 (vec.dat): end of file during read"},
    {"I", "abc\n", "aqx2d: unit 8 (vec.dat) line 1: expected an integer, found \"abc\""},
    {"I", "1.5\n", "aqx2d: unit 8 (vec.dat) line 1: expected an integer, found \"1.5\""},
    {"I", "1E2\n", "aqx2d: unit 8 (vec.dat) line 1: expected an integer, found \"1E2\""},
    {"I", "3000000000\n", "aqx2d: unit 8 (vec.dat) line 1: integer out of range, found \"3000000000\""},
    {"R", "abc\n", "aqx2d: unit 8 (vec.dat) line 1: expected a real number, found \"abc\""},
    {"R", "1.0.0\n", "aqx2d: unit 8 (vec.dat) line 1: expected a real number, found \"1.0.0\""},
    {"R", "1e400\n", "aqx2d: unit 8 (vec.dat) line 1: real number out of range, found \"1e400\""},
    {"R", "NaN\n42\n", "aqx2d: unit 8 (vec.dat) line 1: expected a real number, found \"NaN\""},
    {"R", "Infinity\n42\n", "aqx2d: unit 8 (vec.dat) line 1: expected a real number, found \"Infinity\""},
    {"R", "1.5+3\n42\n", "aqx2d: unit 8 (vec.dat) line 1: expected a real number, found \"1.5+3\""},
    {"RR", "1;2\n42\n", "aqx2d: unit 8 (vec.dat) line 1: expected a real number, found \"1;2\""},
    {"RR", "0*5 1\n42\n", "aqx2d: unit 8 (vec.dat) line 1: invalid repeat count, found \"0*5\""},
};

TEST(ReferenceReads, BeyondTheRulesEitherTheSameValuesOrAnInputError) {
  const auto cases = reference_cases();
  std::size_t errors_met = 0;
  for (const ReferenceCase& c : cases) {
    if (c.section != "errors-and-beyond") continue;
    const OurError* ours = nullptr;
    for (const OurError& e : REFERENCE_ERRORS)
      if (e.pattern == c.pattern && e.input == c.input) ours = &e;
    if (ours != nullptr) ++errors_met;
    for (const std::string& text : both_ways(c.input)) {
      SCOPED_TRACE("pattern " + c.pattern + ", input \"" + text + "\"");
      InputUnit in;
      in.open_text(8, "vec.dat", text);
      Variables v(c.pattern);
      if (ours != nullptr) {
        EXPECT_EQ(stop_message([&] { read_pattern(in, v); }), ours->message);
        continue;
      }
      ASSERT_EQ(c.status, 0) << "the reference reader failed on a case read here as within the rules";
      read_pattern(in, v);
      expect_reference_values(c, v);
      expect_reference_next(c, in);
    }
  }
  EXPECT_EQ(errors_met, REFERENCE_ERRORS.size()) << "an error case no longer matches the reference file";
}

// ---------------------------------------------------------------------------
// Separators, nulls, repeats and value forms beyond the reference reads

struct ReadCase {
  std::string pattern, input;
  std::vector<double> expected;
  Int next;  // what a following one-integer read gets
};

// Every case read from its input, as it is and with room behind its values:
// the values it leaves and the start of the read that follows.
void expect_reads(const std::vector<ReadCase>& cases) {
  for (const ReadCase& c : cases) {
    for (const std::string& text : both_ways(c.input)) {
      SCOPED_TRACE("pattern " + c.pattern + ", input \"" + text + "\"");
      InputUnit in;
      in.open_text(8, "t.dat", text);
      Variables v(c.pattern);
      read_pattern(in, v);
      expect_values(v, c.expected);
      EXPECT_EQ(read_one_integer(in), c.next);
    }
  }
}

TEST(FreeFormatRead, SeparatorsNullsRepeatsAndSlashes) {
  const std::vector<ReadCase> cases = {
      // a comma first on the next line still belongs to the value before it
      {"II", "1\n,2\n42\n", {1, 2}, 42},
      {"II", "1 ,\r\n,2\r\n42\n", {1, U}, 42},
      {"II", "5,\n\n,\n42\n", {5, U}, 42},
      // the end of an empty first record and a comma after it are one
      // separator, as a value's end and its comma are: no null value
      {"I", "\n,5\n42\n", {5}, 42},
      {"I", "  \n\n , 5\n42\n", {5}, 42},
      {"I", "\r\n,5\r\n42\n", {5}, 42},
      {"II", "\n,,5\n42\n", {U, 5}, 42},
      {"II", "\n,5,\n,7\n42\n", {5, U}, 42},
      {"III", ",,3\n42\n", {U, U, 3}, 42},
      {"III", "1 , , 3\n42\n", {1, U, 3}, 42},
      {"II", "  ,5\n42\n", {U, 5}, 42},
      {"RR", "1,\t2\n42\n", {1.0, 2.0}, 42},
      {"II", "1\n\n\n2\n42\n", {1, 2}, 42},
      {"I", "  \t 9\n42\n", {9}, 42},
      {"II", "1\r\n2\r\n42\r\n", {1, 2}, 42},
      {"I", "7\n42", {7}, 42},
      // repeats: the rest of an r*c is dropped at the end of the read
      {"III", "3*\n42\n", {U, U, U}, 42},
      {"III", "1 2\n3*9\n42\n", {1, 2, 9}, 42},
      {"III", "2*5/\n42\n", {5, 5, U}, 42},
      {"IR", "2*7\n42\n", {7, 7.0}, 42},
      {"RI", "2*7\n42\n", {7.0, 7}, 42},
      {"RRR", "1 2*, 4\n42\n", {1.0, U, U}, 42},
      {"II", "1*3 4\n42\n", {3, 4}, 42},
      // a slash ends the read wherever it stands
      {"III", "1/2\n42\n", {1, U, U}, 42},
      {"I", "/\n42\n", {U}, 42},
      {"II", "1,/,2\n42\n", {1, U}, 42},
      {"R", "1,2\n42\n", {1.0}, 42},
      // a read of no values consumes one record
      {"", "1 2 3\n42\n", {}, 42},
      {"", "\n42\n", {}, 42},
  };
  expect_reads(cases);
}

TEST(FreeFormatRead, NullAndSlashReportFalseAndLeaveTheVariable) {
  InputUnit in;
  in.open_text(8, "t.dat", "4,,2*, 6 /7\n");
  FreeFormatRead r(in);
  Int a = 0, b = -1, c = -2, d = -3, e = 0, f = -5;
  EXPECT_TRUE(r.next(a));
  EXPECT_FALSE(r.next(b));
  EXPECT_FALSE(r.next(c));
  EXPECT_FALSE(r.next(d));
  EXPECT_TRUE(r.next(e));
  EXPECT_FALSE(r.next(f));
  r.finish();
  EXPECT_EQ(a, 4);
  EXPECT_EQ(b, -1);
  EXPECT_EQ(c, -2);
  EXPECT_EQ(d, -3);
  EXPECT_EQ(e, 6);
  EXPECT_EQ(f, -5);
  EXPECT_TRUE(in.at_end());
}

TEST(FreeFormatRead, ValueForms) {
  const std::vector<ReadCase> cases = {
      {"R", "1d0\n42\n", {1.0}, 42},
      {"R", "+.5D+1\n42\n", {5.0}, 42},
      {"R", "-5.E-1\n42\n", {-0.5}, 42},
      {"R", "2.5e-0003\n42\n", {2.5e-3}, 42},
      {"R", "-0\n42\n", {-0.0}, 42},
      {"R", "0.0\n42\n", {0.0}, 42},
      {"R", "7\n42\n", {7.0}, 42},
      {"R", "1234567890123456789012345678901234567890\n42\n", {1234567890123456789012345678901234567890.0}, 42},
      {"R", "1.7976931348623157e308\n42\n", {1.7976931348623157e308}, 42},
      {"R", "4.9406564584124654e-324\n42\n", {4.9406564584124654e-324}, 42},
      {"R", "1e-400\n42\n", {0.0}, 42},  // below every subnormal: zero
      {"R", "-1D-400\n42\n", {-0.0}, 42},
      {"R", "2.4703282292062327e-324\n42\n", {0.0}, 42},  // just under half the smallest subnormal
      {"R", "0.1\n42\n", {0.1}, 42},
      {"I", "+5\n42\n", {5}, 42},
      {"I", "-0\n42\n", {0}, 42},
      {"I", "007\n42\n", {7}, 42},
      {"I", "-0000000002147483648\n42\n", {-2147483648.0}, 42},
      {"RI", "3 -4\n42\n", {3.0, -4}, 42},
  };
  expect_reads(cases);
}

TEST(FreeFormatRead, InvalidValuesEndTheRunNamingUnitFileLineAndText) {
  const std::vector<OurError> cases = {
      {"I", "12a\n", "line 1: expected an integer, found \"12a\""},
      {"I", "+\n", "line 1: expected an integer, found \"+\""},
      {"I", "--1\n", "line 1: expected an integer, found \"--1\""},
      {"I", "2147483648\n", "line 1: integer out of range, found \"2147483648\""},
      {"I", "-2147483649\n", "line 1: integer out of range, found \"-2147483649\""},
      {"I", "99999999999999999999999\n", "line 1: integer out of range, found \"99999999999999999999999\""},
      {"R", "1E\n", "line 1: expected a real number, found \"1E\""},
      {"R", "1.5E+\n", "line 1: expected a real number, found \"1.5E+\""},
      {"R", ".\n", "line 1: expected a real number, found \".\""},
      {"R", "-\n", "line 1: expected a real number, found \"-\""},
      {"R", "e5\n", "line 1: expected a real number, found \"e5\""},
      {"R", "1e5.0\n", "line 1: expected a real number, found \"1e5.0\""},
      {"R", "1.0e+-3\n", "line 1: expected a real number, found \"1.0e+-3\""},
      {"R", "0x10\n", "line 1: expected a real number, found \"0x10\""},
      {"R", "inf\n", "line 1: expected a real number, found \"inf\""},
      {"R", "1.8e308\n", "line 1: real number out of range, found \"1.8e308\""},
      {"R", "-1D999\n", "line 1: real number out of range, found \"-1D999\""},
      {"RR", "1.5 2.5q\n", "line 1: expected a real number, found \"2.5q\""},
      {"R", "2*abc\n", "line 1: expected a real number, found \"2*abc\""},
      {"RI", "\n\n2*1.5\n", "line 3: expected an integer, found \"2*1.5\""},
      {"I", "-2*5\n", "line 1: invalid repeat count, found \"-2*5\""},
      {"I", "*5\n", "line 1: invalid repeat count, found \"*5\""},
      {"I", "x*5\n", "line 1: invalid repeat count, found \"x*5\""},
      {"I", "99999999999*1\n", "line 1: invalid repeat count, found \"99999999999*1\""},
      {"III", "1\n\n2\nx\n", "line 4: expected an integer, found \"x\""},
      {"II", "7 12\r3\r\n", "line 1: expected an integer, found \"123\""},  // a lone carriage return is no separator
      {"III", "1\n2\n", "line 2: end of file during read"},
      {"I", "\n\n", "line 2: end of file during read"},
      {"RR", "1,\n", "line 1: end of file during read"},
  };
  for (const OurError& c : cases) {
    for (const std::string& text : both_ways(c.input)) {
      SCOPED_TRACE("pattern " + c.pattern + ", input \"" + text + "\"");
      InputUnit in;
      in.open_text(9, "dir.dat", text);
      Variables v(c.pattern);
      EXPECT_EQ(stop_message([&] { read_pattern(in, v); }), "aqx2d: unit 9 (dir.dat) " + c.message);
    }
  }
}

TEST(FreeFormatRead, AVeryLongOffendingTextIsCut) {
  InputUnit in;
  in.open_text(9, "dir.dat", std::string(500, 'x') + "\n");
  const std::string m = stop_message([&] { read_one_integer(in); });
  EXPECT_EQ(m, "aqx2d: unit 9 (dir.dat) line 1: expected an integer, found \"" + std::string(120, 'x') + "...\"");
}

TEST(FreeFormatRead, EmptyFileEndsAReadOfNoValues) {
  InputUnit in;
  in.open_text(10, "neu.dat", "");
  FreeFormatRead r(in);
  EXPECT_EQ(stop_message([&] { r.finish(); }), "aqx2d: unit 10 (neu.dat): end of file during read");
}

// ---------------------------------------------------------------------------
// The end of a boundary series: an end of file before the first item

TEST(SeriesEnd, EndOfFileBeforeAnythingOfTheReadIsTheEndOfTheSeries) {
  for (const std::string& text : std::vector<std::string>{"", "\n", "  \n\t\n", "\r\n \r\n", std::string(120, '\n')}) {
    SCOPED_TRACE("input \"" + text + "\"");
    InputUnit in;
    in.open_text(9, "dir.dat", text);
    FreeFormatRead r(in);
    r.allow_end_before_first_value();
    Real t = 3.5;
    EXPECT_FALSE(r.next(t));
    EXPECT_TRUE(r.hit_end());
    EXPECT_EQ(t, 3.5);
    EXPECT_FALSE(r.next(t));
    r.finish();
    EXPECT_EQ(t, 3.5);
  }
}

TEST(SeriesEnd, EndOfFileAfterAValueOrSeparatorStillEndsTheRun) {
  for (const std::string& text : std::vector<std::string>{"5\n", ",\n", "\n5 \n", with_room("5\n"), with_room("\n\n-5\n")}) {
    SCOPED_TRACE("input \"" + text + "\"");
    InputUnit in;
    in.open_text(9, "dir.dat", text);
    Real a = 0.0, b = 0.0;
    const std::string m = stop_message([&] {
      FreeFormatRead r(in);
      r.allow_end_before_first_value();
      r.next(a);
      r.next(b);
    });
    EXPECT_NE(m.find("aqx2d: unit 9 (dir.dat)"), std::string::npos) << m;
    EXPECT_NE(m.find("end of file during read"), std::string::npos) << m;
  }
}

TEST(SeriesEnd, ASeriesOfTimeAndValueRecordsEndsAtItsLastRecord) {
  InputUnit in;
  in.open_text(9, "dir.dat", "0.0\n1 2\n10.0\n3 4\n\n");
  std::vector<Real> times;
  std::vector<Real> values;
  for (;;) {
    Real t = -1.0;
    FreeFormatRead tr(in);
    tr.allow_end_before_first_value();
    tr.next(t);
    if (tr.hit_end()) break;
    tr.finish();
    times.push_back(t);
    Real a = 0.0, b = 0.0;
    aqx2d::read_free(in, a, b);
    values.push_back(a);
    values.push_back(b);
  }
  EXPECT_EQ(times, (std::vector<Real>{0.0, 10.0}));
  EXPECT_EQ(values, (std::vector<Real>{1.0, 2.0, 3.0, 4.0}));

  InputUnit strict;
  strict.open_text(9, "dir.dat", "");
  Real t = 0.0;
  EXPECT_EQ(stop_message([&] { aqx2d::read_free(strict, t); }), "aqx2d: unit 9 (dir.dat): end of file during read");
}

// ---------------------------------------------------------------------------
// Files read through the fixed buffer

TEST(FileReads, OneMillionValuesOnOneLine) {
  ModelDir dir;
  constexpr Int COUNT = 1000000;
  {
    std::string text;
    for (Int k = 1; k <= COUNT; ++k) {
      text += std::to_string(k % 2 == 0 ? -k : k);
      text += ".25";
      text += k % 3 == 0 ? "," : " ";
    }
    text += "\n42\n";
    dir.write("coords.dat", text);
  }
  InputUnit in;
  in.open(8, dir.file("coords.dat").string());
  std::vector<Real> x(std::size_t(COUNT) + 1, 0.0);
  FreeFormatRead r(in);
  for (Int k = 1; k <= COUNT; ++k) r.next(x[std::size_t(k)]);
  r.finish();
  Int wrong = 0;
  for (Int k = 1; k <= COUNT; ++k) {
    const Real want = k % 2 == 0 ? -(Real(k) + 0.25) : Real(k) + 0.25;  // exact in double
    if (x[std::size_t(k)] != want) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(in.line(), 2);
  EXPECT_EQ(read_one_integer(in), 42);
}

TEST(FileReads, TokensAndLineEndsAcrossTheBufferBoundary) {
  // Shifting the text by one character at a time puts every character of
  // "12345\r\n-6.5\r\n7" once on the last byte of the first buffer load.
  ModelDir dir;
  for (const bool mark : {false, true}) {
    for (int pad = 65520; pad <= 65545; ++pad) {
      SCOPED_TRACE("pad " + std::to_string(pad) + (mark ? " after a byte-order mark" : ""));
      dir.write("b.dat", std::string(mark ? "\xEF\xBB\xBF" : "") + std::string(std::size_t(pad), ' ') +
                             "12345\r\n-6.5\r\n7");
      InputUnit in;
      in.open(8, dir.file("b.dat").string());
      Int i = 0;
      Real x = 0.0;
      aqx2d::read_free(in, i);
      aqx2d::read_free(in, x);
      EXPECT_EQ(i, 12345);
      EXPECT_EQ(x, -6.5);
      EXPECT_EQ(in.line(), 3);
      EXPECT_EQ(read_one_integer(in), 7);
      EXPECT_EQ(stop_message([&] { read_one_integer(in); }),
                "aqx2d: unit 8 (" + dir.file("b.dat").string() + ") line 3: end of file during read");
    }
  }
}

TEST(FileReads, ANumberLongerThanTheBuffer) {
  ModelDir dir;
  dir.write("long.dat", "1" + std::string(100000, '0') + "e-100000 2.5\n");
  InputUnit in;
  in.open(8, dir.file("long.dat").string());
  Real a = 0.0, b = 0.0;
  aqx2d::read_free(in, a, b);
  EXPECT_EQ(a, 1.0);
  EXPECT_EQ(b, 2.5);
}

TEST(FileReads, ByteOrderMarkAndMissingLastLineEnd) {
  ModelDir dir;
  dir.write("bom.dat", "\xEF\xBB\xBF" "5 6\r\n7");
  InputUnit in;
  in.open(8, dir.file("bom.dat").string());
  Int a = 0, b = 0;
  aqx2d::read_free(in, a, b);
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, 6);
  EXPECT_EQ(read_one_integer(in), 7);
  EXPECT_TRUE(in.at_end());

  dir.write("late.dat", "5\n\xEF\xBB\xBF" "6\n");  // a mark anywhere else is text
  InputUnit late;
  late.open(8, dir.file("late.dat").string());
  EXPECT_EQ(read_one_integer(late), 5);
  EXPECT_EQ(stop_message([&] { read_one_integer(late); }),
            "aqx2d: unit 8 (" + dir.file("late.dat").string() + ") line 2: expected an integer, found \"\\xEF\\xBB\\xBF6\"");  // shown as plain text
}

}  // namespace
