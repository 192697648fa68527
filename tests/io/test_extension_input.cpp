// The extension input's keyword lines: the values each keyword takes from its
// own line, and the faults that end the run naming unit 2, the file, the
// line and the text.
#include <gtest/gtest.h>

#include <string>

#include "common/model.hpp"
#include "io/extension_input.hpp"
#include "io/input_unit.hpp"
#include "support/stops.hpp"

namespace aqx2d {
namespace {

using testing::stop_message;

// Opens a text held in memory as unit 2 under the name aqx2d.ext and returns the settings the
// keyword reader took from it, so the tests here need no file on disk. The unit number and name
// matter, because the expected faults begin with "aqx2d: unit 2 (aqx2d.ext)". Good text is judged
// by the returned settings; bad text ends in a stop, whose message stop_message hands back for
// comparison.
ExtensionSettings read_text(const std::string& text) {
  InputUnit in;
  in.open_text(2, "aqx2d.ext", text);
  ExtensionSettings e;
  READ_EXTENSION_LIST(in, e);
  return e;
}

TEST(ExtensionList, EachKeywordTakesTheValueOfItsLine) {
  struct Case {
    const char* what;
    const char* text;
    const char* boundaries;
    const char* recharge;
    const char* budget;
  };
  const Case cases[] = {
      {"all three, in any order", "budget b.out\nboundaries hd.dat\nrecharge r.dat\n", "hd.dat", "r.dat", "b.out"},
      {"keywords in any case, blank lines and trailing text", "\n  BOUNDARIES  hd.dat   the rivers\n\nRecharge r.dat",
       "hd.dat", "r.dat", ""},
      {"a path with slashes is one word", "boundaries input/rivers/hd.dat\n", "input/rivers/hd.dat", "", ""},
      {"a name between apostrophes keeps blanks, commas and a doubled apostrophe",
       "recharge 'rain, 2024''s.dat'\r\n", "", "rain, 2024's.dat", ""},
      {"an empty file asks for nothing", "", "", "", ""},
  };
  for (const Case& c : cases) {
    const ExtensionSettings e = read_text(c.text);
    EXPECT_TRUE(e.PRESENT) << c.what;
    EXPECT_EQ(e.HEAD_DEPENDENT_FILE, c.boundaries) << c.what;
    EXPECT_EQ(e.RECHARGE_FILE, c.recharge) << c.what;
    EXPECT_EQ(e.BUDGET_FILE, c.budget) << c.what;
  }
  // LINES follows the order of the text, so budget comes first here. The second value is stored
  // without its apostrophes but with the blank between them.
  const ExtensionSettings e = read_text("Budget b.out\nboundaries 'h d.dat'\n");
  // The size is asserted, not merely expected, because the lines below index elements 0 and 1.
  ASSERT_EQ(e.LINES.size(), 2u);
  EXPECT_EQ(e.LINES[0].KEYWORD, "budget");  // the echo names the keyword as the table does
  EXPECT_EQ(e.LINES[0].VALUE, "b.out");
  EXPECT_EQ(e.LINES[1].KEYWORD, "boundaries");
  EXPECT_EQ(e.LINES[1].VALUE, "h d.dat");
}

TEST(ExtensionList, FaultsNameTheLineAndTheText) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"boundaries hd.dat\n\nrechage r.dat\n", "aqx2d: unit 2 (aqx2d.ext) line 3: unknown keyword, found \"rechage\""},
      {"budget a.out\nboundaries hd.dat\nBUDGET b.out\n",
       "aqx2d: unit 2 (aqx2d.ext) line 3: keyword given twice (first on line 1), found \"BUDGET\""},
      {"boundaries\nrecharge r.dat\n",
       "aqx2d: unit 2 (aqx2d.ext) line 1: the keyword needs its value on its own line, found \"boundaries\""},
      {"recharge r.dat\nbudget   ",
       "aqx2d: unit 2 (aqx2d.ext) line 2: the keyword needs its value on its own line, found \"budget\""},
      {"recharge 'r.dat\n", "aqx2d: unit 2 (aqx2d.ext) line 1: a word begun by an apostrophe does not end on its "
                            "line, found \"'r.dat\""},
      {"3*boundaries\n", "aqx2d: unit 2 (aqx2d.ext) line 1: unknown keyword, found \"3*boundaries\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stop_message([&] { read_text(c.text); }), c.message) << c.text;
  }
}

// The capacity keyword: large raises the limits (as --capacity large does),
// standard keeps them, and no other word is taken.
TEST(ExtensionList, CapacityTakesLargeOrStandard) {
  EXPECT_TRUE(read_text("capacity large\n").LARGE_CAPACITY);
  EXPECT_TRUE(read_text("recharge r.dat\nCapacity LARGE  for the regional model\n").LARGE_CAPACITY);
  EXPECT_FALSE(read_text("capacity standard\n").LARGE_CAPACITY);
  // Leaving the keyword out gives the same flag as standard.
  EXPECT_FALSE(read_text("recharge r.dat\n").LARGE_CAPACITY);
  // Here the fault quotes the value that was refused, not the keyword.
  EXPECT_EQ(stop_message([&] { read_text("recharge r.dat\ncapacity huge\n"); }),
            "aqx2d: unit 2 (aqx2d.ext) line 2: the keyword takes large or standard, found \"huge\"");
  // Both values are valid by themselves; the repeat alone is the fault, so neither line overrides
  // the other.
  EXPECT_EQ(stop_message([&] { read_text("capacity large\ncapacity standard\n"); }),
            "aqx2d: unit 2 (aqx2d.ext) line 2: keyword given twice (first on line 1), found \"capacity\"");
}

}  // namespace
}  // namespace aqx2d
