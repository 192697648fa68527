// The field-list writer: every reference rendering of a single field, the
// walk of a list over its values (records, reversion, stops, pending blanks),
// the parser's rejections and the kind checks.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "io/field_list.hpp"
#include "io/field_rendering.hpp"
#include "io/formatted_write.hpp"

namespace aqx2d {
namespace {

// Renders a value list kept in a vector.
std::string render(const FieldList& list, const std::vector<Value>& values) {
  ValueSource src;
  src.count = values.size();
  src.context = &values;
  src.at = [](const void* c, std::size_t k) -> Value { return (*static_cast<const std::vector<Value>*>(c))[k]; };
  return format_records(list, src);
}

// ---------------------------------------------------------------------------
// Reference renderings: FORMAT, KIND (R double bits, F float bits, I int32),
// VALUE, |OUTPUT|.

TEST(FieldRendering, EveryReferenceRowMatches) {
  std::ifstream in(std::string(AQX2D_TEST_DIR) + "/data/output-fields.tsv");
  ASSERT_TRUE(in) << "missing tests/data/output-fields.tsv";
  std::string line;
  std::getline(in, line);  // header
  std::map<std::string, FieldList> lists;
  int rows = 0;
  int failures = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string format, kind, value, output;
    std::getline(fields, format, '\t');
    std::getline(fields, kind, '\t');
    std::getline(fields, value, '\t');
    std::getline(fields, output);
    ASSERT_GE(output.size(), 2u) << line;
    const std::string expected = output.substr(1, output.size() - 2) + "\n";
    auto it = lists.find(format);
    if (it == lists.end()) it = lists.emplace(format, FieldList(format)).first;
    std::string got;
    if (kind == "R") {
      const double v = std::bit_cast<double>(std::uint64_t(std::stoull(value, nullptr, 16)));
      got = format_records(it->second, {v});
    } else if (kind == "F") {
      const float v = std::bit_cast<float>(std::uint32_t(std::stoul(value, nullptr, 16)));
      got = format_records(it->second, {v});
    } else {
      ASSERT_EQ(kind, "I") << line;
      got = format_records(it->second, {Int(std::stol(value))});
    }
    ++rows;
    if (got != expected) {
      ++failures;
      ADD_FAILURE() << format << " " << kind << " " << value << ": got |" << got.substr(0, got.size() - 1)
                    << "| expected " << output;
      if (failures > 40) break;
    }
  }
  EXPECT_GT(rows, 10000);  // the whole file was read
}

struct FieldCase {
  const char* what;
  std::string got;
  const char* expected;
};

TEST(FieldRendering, FieldsOutsideTheReferenceFile) {
  auto field = [](auto put) {
    std::string s;
    put(s);
    return s;
  };
  const FieldCase cases[] = {
      {"F5.0 keeps its point", field([](std::string& s) { put_fixed(s, 3.0, 5, 0); }), "   3."},
      {"F5.0 ties to even", field([](std::string& s) { put_fixed(s, 2.5, 5, 0); }), "   2."},
      {"F6.3 of -0.5 drops the zero when short", field([](std::string& s) { put_fixed(s, -0.5, 5, 3); }), "-.500"},
      {"F6.3 of -0.5 keeps the zero with room", field([](std::string& s) { put_fixed(s, -0.5, 6, 3); }), "-0.500"},
      {"F12.2 of 1e300 is too wide", field([](std::string& s) { put_fixed(s, 1e300, 12, 2); }), "************"},
      {"F3.1 of -Inf has no room for -Inf", field([](std::string& s) { put_fixed(s, -HUGE_VAL, 3, 1); }), "***"},
      {"F2.0 of NaN has no room for NaN", field([](std::string& s) { put_fixed(s, NAN, 2, 0); }), "**"},
      {"2P,E12.4: two digits before the point", field([](std::string& s) { put_exponent(s, 12.34, 12, 4, 2); }),
       "  12.340E+00"},
      {"-1P,E12.4: a zero after the point", field([](std::string& s) { put_exponent(s, 12.34, 12, 4, -1); }),
       "  0.0123E+03"},
      {"1P,E12.4 of 9.99996 rounds up to the next decade",
       field([](std::string& s) { put_exponent(s, 9.99996, 12, 4, 1); }), "  1.0000E+01"},
      {"E10.3 of 12.34", field([](std::string& s) { put_exponent(s, 12.34, 10, 3, 0); }), " 0.123E+02"},
      {"E15.5 under 1P of 12.34", field([](std::string& s) { put_exponent(s, 12.34, 15, 5, 1); }),
       "    1.23400E+01"},
      {"1P,E12.4 of -0.000123", field([](std::string& s) { put_exponent(s, -0.000123, 12, 4, 1); }),
       " -1.2300E-04"},
      {"1P,E12.6 of 1e100 drops the letter", field([](std::string& s) { put_exponent(s, 1e100, 12, 6, 1); }),
       "1.000000+100"},
      {"5P,E10.3 leaves no digit after the point", field([](std::string& s) { put_exponent(s, 1.0, 10, 3, 5); }),
       "**********"},
      {"I11 of a 64-bit product", field([](std::string& s) { put_integer(s, std::int64_t(3000000000), 11); }),
       " 3000000000"},
      {"I20 of the most negative 64-bit integer",
       field([](std::string& s) { put_integer(s, std::numeric_limits<std::int64_t>::min(), 20); }),
       "-9223372036854775808"},
      {"A9 right-justifies a shorter text", field([](std::string& s) { put_chars(s, "NEUMANN", 9); }), "  NEUMANN"},
      {"A3 keeps the first characters", field([](std::string& s) { put_chars(s, "DIRICHLET", 3); }), "DIR"},
      {"A9 of exactly nine characters", field([](std::string& s) { put_chars(s, "DIRICHLET", 9); }), "DIRICHLET"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

// The digits of 1P,Ew.d for every precision from 1 to 17 significant digits
// agree with C's exact %E rendering (rounding of the exact binary value, ties
// to even), over random doubles of every magnitude, exact decimal ties and
// values just around them.
TEST(FieldRendering, ExponentDigitsAgreeWithExactRounding) {
  std::uint64_t state = 12345;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state;
  };
  std::vector<double> values;
  for (int i = 0; i < 4000; ++i) {
    double v = std::bit_cast<double>(next());
    if (std::isfinite(v)) values.push_back(v);
  }
  for (int i = 0; i < 4000; ++i) {
    const double mantissa = 1.0 + 9.0 * double(next() >> 11) / double(1ULL << 53);
    values.push_back(mantissa * std::pow(10.0, int(next() % 81) - 40));
  }
  for (int i = 0; i < 2000; ++i) {  // n + 0.5 is an exact tie at the digits of n
    const double tie = double(next() % (1ULL << 40)) + 0.5;
    values.push_back(tie);
    values.push_back(std::nextafter(tie, 0.0));
    values.push_back(std::nextafter(tie, 1e300));
    values.push_back(std::ldexp(tie, -20));  // the same digits, scaled by a power of two
  }
  values.push_back(std::numeric_limits<double>::min());
  values.push_back(std::numeric_limits<double>::denorm_min());
  values.push_back(std::numeric_limits<double>::max());
  int failures = 0;
  for (const double v : values) {
    for (int d = 0; d <= 16 && failures < 20; ++d) {
      char c[64];
      std::snprintf(c, sizeof c, "%#.*E", d, v);  // e.g. -1.2340E+05, 1.2340E+105, 2.E+19
      std::string expected = c;
      const std::size_t e = expected.find('E');
      if (expected.size() - e == 5) expected.erase(e, 1);  // three exponent digits: no letter
      const int width = int(expected.size()) + 1;
      expected.insert(0, " ");
      std::string got;
      put_exponent(got, v, width, d, 1);
      if (got != expected) {
        ++failures;
        ADD_FAILURE() << std::hexfloat << v << " d=" << d << ": got |" << got << "| expected |" << expected << "|";
      }
    }
  }
}

// A 32-bit real goes out as the exact double it converts to, not as its
// shortest decimal: 0.1f is 0.100000001490116...
TEST(FieldRendering, FloatIsFormattedAsItsExactDouble) {
  EXPECT_EQ(format_records(FieldList("1P,E16.8"), {0.1f}), "  1.00000001E-01\n");
  EXPECT_EQ(format_records(FieldList("F6.2"), {0.125f}), "  0.12\n");
}

// ---------------------------------------------------------------------------
// The walk.

struct WalkCase {
  const char* notation;
  std::vector<Value> values;
  std::string expected;
};

std::string pair(const char* index, const char* value) { return std::string(index) + "  " + "  " + value; }

TEST(FormattedWrite, WalksTheListOverTheValues) {
  const std::string p1 = pair("     1", "1.500E+00"), p2 = pair("     2", "3.000E+00"),
                    p3 = pair("     3", "4.500E+00"), p4 = pair("     4", "6.000E+00"),
                    p5 = pair("     5", "7.500E+00"), p6 = pair("     6", "9.000E+00"),
                    p7 = pair("     7", "1.050E+01"), p8 = pair("     8", "1.200E+01"),
                    p9 = pair("     9", "1.350E+01");
  const char* thickness = R"(/1X," LAYER THICKNESS"/(4(I6,2X,1P,E11.3)))";
  const WalkCase cases[] = {
      // ten per record, every record (continuations too) beginning with the blank
      {"1X,10I7",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23},
       " " "      1      2      3      4      5      6      7      8      9     10\n"
       " " "     11     12     13     14     15     16     17     18     19     20\n"
       " " "     21     22     23\n"},
      // values that exactly fill the list give no further record
      {"1X,10I7", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "       1      2      3      4      5      6      7      8      9     10\n"},
      // the title, then pairs four to a record; the last record holds what is left
      {thickness, {}, "\n  LAYER THICKNESS\n\n"},
      {thickness, {1, 1.5}, "\n  LAYER THICKNESS\n" + p1 + "\n"},
      {thickness, {1, 1.5, 2, 3.0, 3, 4.5, 4, 6.0}, "\n  LAYER THICKNESS\n" + p1 + p2 + p3 + p4 + "\n"},
      {thickness,
       {1, 1.5, 2, 3.0, 3, 4.5, 4, 6.0, 5, 7.5},
       "\n  LAYER THICKNESS\n" + p1 + p2 + p3 + p4 + "\n" + p5 + "\n"},
      {thickness,
       {1, 1.5, 2, 3.0, 3, 4.5, 4, 6.0, 5, 7.5, 6, 9.0, 7, 10.5, 8, 12.0, 9, 13.5},
       "\n  LAYER THICKNESS\n" + p1 + p2 + p3 + p4 + "\n" + p5 + p6 + p7 + p8 + "\n" + p9 + "\n"},
      // the whole text is the outer parentheses: continuation starts at the I5 of 3(...)
      {"(1X,3(I5,I6,1X,1P,E13.5))",
       {1, 10, 1.0, 2, 20, 2.0, 3, 30, 3.0, 4, 40, 4.0},
       "     1    10   1.00000E+00    2    20   2.00000E+00    3    30   3.00000E+00\n"
       "    4    40   4.00000E+00\n"},
      {"(1X,3(I5,I6,1X,1P,E13.5))", {}, "\n"},
      // reversion to the top-level group 2(...), not to the inner (1P,E11.3)
      {"2(1X,I5,(1P,E11.3))",
       {1, 1.0, 2, 2.0, 3, 3.0},
       "     1  1.000E+00     2  2.000E+00\n     3  3.000E+00\n"},
      // the literal after the last value is written
      {R"(1X," TOT CPU = ",F8.2," SECONDS")", {12.5}, "  TOT CPU =    12.50 SECONDS\n"},
      // without a group the walk restarts at the start, texts included
      {R"(I3,"|")", {1, 2, 3}, "  1|\n  2|\n  3|\n"},
      // 1P stays in force across a reversion; the first field was written before it
      {"E10.3,1P,(E10.3)", {12.34, 12.34, 12.34}, " 0.123E+02 1.234E+01\n 1.234E+01\n"},
      // slashes: two in a row give an empty record, a leading one an empty first record
      {R"("A"//"B")", {}, "A\n\nB\n"},
      {R"(/"A")", {}, "\nA\n"},
      {R"(//,1X,"T")", {}, "\n\n T\n"},
      {R"("A",/,/"B")", {}, "A\n\nB\n"},
      // wX is a position: its blanks appear only under later text
      {R"("A",3X)", {}, "A\n"},
      {R"("A",3X,I5)", {}, "A\n"},
      {R"("A",3X/"B")", {}, "A\nB\n"},
      {R"(2X,"A")", {}, "  A\n"},
      {R"(3X,I2)", {7}, "    7\n"},
      // the fourth field of the row gets no value: the row ends after the third
      {"1X,I8,2X,4(1P,E13.5)",
       {3, 1.0, 2.0, 3.0},
       "        3    1.00000E+00  2.00000E+00  3.00000E+00\n"},
      // texts only
      {R"(5X,"DIRICHLET NODES")", {}, "     DIRICHLET NODES\n"},
      {R"(1X,"  MAT.TYPE  X-PERM       Y-PERM       STORAGE      THICKNESS")",
       {},
       "   MAT.TYPE  X-PERM       Y-PERM       STORAGE      THICKNESS\n"},
      // a literal keeps its trailing blanks; a group of texts only
      {R"(/,2X,A9," BCs AT TIME ",E10.3,/,1X,3("    #  NODE  BC VALUE    "))",
       {"DIRICHLET", 1.5},
       "\n  DIRICHLET BCs AT TIME  0.150E+01\n"
       "     #  NODE  BC VALUE        #  NODE  BC VALUE        #  NODE  BC VALUE    \n"},
      // values left and no data field to take them: the write stops
      {R"("ONLY TEXT")", {1, 2}, "ONLY TEXT\n"},
      {R"(I2,3("-"))", {1, 2}, " 1---\n"},
      {"", {}, "\n"},
      {"()", {}, "\n"},
      // further spellings the parser accepts
      {"1PE12.4", {-0.000123}, " -1.2300E-04\n"},
      {R"("IT""S",'A''B')", {}, "IT\"SA'B\n"},
      {"( 2 ( I3 , 1X ) )", {1, 2, 3}, "  1   2\n  3\n"},
      {"i3,f5.1,e9.2,a2", {1, 2.0, 3.0, "xy"}, "  1  2.0 0.30E+01xy\n"},
      {"A", {"free"}, "free\n"},
      {"3I2", {Int(-1), std::int64_t(5), Int(0)}, "-1 5 0\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render(FieldList(c.notation), c.values), c.expected) << c.notation << " with " << c.values.size()
                                                                    << " values";
  }
}

// Every write starts with scale factor 0, whatever the previous write left.
TEST(FormattedWrite, EveryWriteStartsWithoutScale) {
  const FieldList list("E10.3,1P,E10.3");
  EXPECT_EQ(format_records(list, {12.34, 12.34}), " 0.123E+02 1.234E+01\n");
  EXPECT_EQ(format_records(list, {12.34, 12.34}), " 0.123E+02 1.234E+01\n");
}

TEST(FormattedWrite, UnitRecordsMatchTheStringWalk) {
  OutputUnit unit;
  unit.open_in_memory(6);
  static const FieldList LIST(R"(/1X," LAYER THICKNESS"/(4(I6,2X,1P,E11.3)))");
  const std::vector<double> thickness{0.0, 1.5, 3.0, 4.5, 6.0, 7.5};
  write_sequence(unit, LIST, 2 * (thickness.size() - 1), [&](std::size_t k) -> Value {
    const std::size_t e = k / 2 + 1;
    if (k % 2 == 0) return Int(e);
    return thickness[e];
  });
  write_record(unit, FieldList(R"(5X,"N = ",I6)"), {42});
  EXPECT_EQ(unit.memory(), "\n  LAYER THICKNESS\n" + pair("     1", "1.500E+00") + pair("     2", "3.000E+00") +
                               pair("     3", "4.500E+00") + pair("     4", "6.000E+00") + "\n" +
                               pair("     5", "7.500E+00") + "\n     N =     42\n");
}

TEST(FormattedWrite, WrongKindIsAProgrammingError) {
  const struct {
    const char* notation;
    Value value;
  } cases[] = {
      {"I5", Value(1.0)}, {"I5", Value("1")}, {"F8.2", Value(1)}, {"E10.3", Value(std::int64_t(1))},
      {"1P,E10.3", Value("x")}, {"A5", Value(1)}, {"A5", Value(1.0)},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(format_records(FieldList(c.notation), {c.value}), std::logic_error) << c.notation;
  }
}

TEST(FieldListParser, RejectsMalformedLists) {
  const char* bad[] = {
      "(",      "I5)",    "(I5",   "I",     "F8",   "F8.",   "E15",  "E15.6E3", "0I5",   "0X",     "X",
      "5Q",     "\"abc",  "'abc",  "I5,,I6", ",I5",  "I5,",   "2()",  "I5 I6",   "-1X",   "I0",     "F0.0",
      "+2I5",   "1P,",    "3",     "(I5))", "I5\"A\"", "2(I5", "A9(",  "E10.3 E10.3", "I401", "1000000000I5",
  };
  for (const char* notation : bad) {
    EXPECT_THROW(FieldList{notation}, std::invalid_argument) << notation;
  }
}

// The outer parentheses are the whole text or nothing: "(A),(B)" is two groups.
TEST(FieldListParser, FindsTheReversionGroup) {
  const struct {
    const char* notation;
    int group;
  } cases[] = {
      {"1X,10I7", -1},
      {"(1X,10I7)", -1},
      {"(1X,3(I5,I6,1X,1P,E13.5))", 1},
      {R"(/1X," LAYER THICKNESS"/(4(I6,2X,1P,E11.3)))", 4},
      {"(I5),(I6),I7", 1},
      {"2(1X,I5,(1P,E11.3))", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(FieldList(c.notation).reversion_group(), c.group) << c.notation;
}

}  // namespace
}  // namespace aqx2d
