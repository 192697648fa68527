// Input units: the characters a reader sees from a file or a string (line
// ends, carriage returns, a missing last line end, a byte-order mark), line
// numbers, and the failures to open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/run_stop.hpp"
#include "io/input_unit.hpp"
#include "support/model_dir.hpp"

namespace {

using aqx2d::InputUnit;
using aqx2d::RunStop;
using aqx2d::testing::ModelDir;

// Everything get() hands out until the end, as a string.
std::string drain(InputUnit& in) {
  std::string seen;
  for (int c = in.get(); c >= 0; c = in.get()) seen.push_back(char(c));
  return seen;
}

struct SourceCase {
  std::string raw;   // the bytes of the file
  std::string seen;  // the characters get() gives
};

const std::vector<SourceCase> SOURCES = {
    {"", ""},
    {"a", "a\n"},
    {"a\n", "a\n"},
    {"\n\n", "\n\n"},
    {"a\r\nb", "a\nb\n"},
    {"a\rb\n", "a\rb\n"},       // a carriage return not before a line feed is text
    {"\r\n", "\n"},
    {"a\r", "a\n"},             // a last line ended by a carriage return alone
    {"\r\r\n", "\r\n"},
    {"\xEF\xBB\xBFx\n", "x\n"},
    {"\xEF\xBB\xBF", ""},
    {"\xEF\xBB\xBF\n", "\n"},
    {"\xEF\xBB", "\xEF\xBB\n"},
    {"x\xEF\xBB\xBF\n", "x\xEF\xBB\xBF\n"},  // a mark only counts at the very start
};

std::size_t count_line_feeds(const std::string& s) {
  std::size_t n = 0;
  for (const char c : s) n += c == '\n';
  return n;
}

TEST(InputUnit, CharactersFromAStringAndFromAFileAgree) {
  ModelDir dir;
  for (const SourceCase& c : SOURCES) {
    SCOPED_TRACE("raw \"" + c.raw + "\"");
    InputUnit text;
    text.open_text(5, "params.dat", c.raw);
    EXPECT_EQ(drain(text), c.seen);
    EXPECT_EQ(text.line(), long(count_line_feeds(c.seen)) + 1);

    dir.write("u.dat", c.raw);
    InputUnit file;
    file.open(5, dir.file("u.dat").string());
    EXPECT_EQ(drain(file), c.seen);
    EXPECT_EQ(file.line(), long(count_line_feeds(c.seen)) + 1);
    EXPECT_TRUE(file.at_end());
    EXPECT_EQ(file.peek(), -1);
  }
}

TEST(InputUnit, PeekDoesNotTakeAndLineCountsFollowLineFeeds) {
  InputUnit in;
  in.open_text(5, "params.dat", "ab\r\n\ncd");
  EXPECT_EQ(in.line(), 1);
  EXPECT_EQ(in.peek(), 'a');
  EXPECT_EQ(in.peek(), 'a');
  EXPECT_EQ(in.get(), 'a');
  EXPECT_EQ(in.get(), 'b');
  EXPECT_EQ(in.peek(), '\n');
  EXPECT_EQ(in.line(), 1);
  EXPECT_EQ(in.get(), '\n');
  EXPECT_EQ(in.line(), 2);
  EXPECT_EQ(in.get(), '\n');
  EXPECT_EQ(in.line(), 3);
  EXPECT_FALSE(in.at_end());
  EXPECT_EQ(drain(in), "cd\n");
  EXPECT_EQ(in.line(), 4);
  EXPECT_TRUE(in.at_end());
}

TEST(InputUnit, CarriageReturnsAtTheBufferBoundary) {
  // Shifting the text one character at a time puts each of its carriage
  // returns, the lone one and the one before a line feed, on the last byte of
  // the first buffer load.
  ModelDir dir;
  for (int pad = 65530; pad <= 65540; ++pad) {
    SCOPED_TRACE("pad " + std::to_string(pad));
    const std::string a(std::size_t(pad), 'a');
    dir.write("cr.dat", a + "\rb\r\nc\r\n");
    InputUnit in;
    in.open(5, dir.file("cr.dat").string());
    EXPECT_EQ(drain(in), a + "\rb\nc\n");
    EXPECT_EQ(in.line(), 3);
  }
}

TEST(InputUnit, FailuresToOpenNameTheUnitTheFileAndTheCause) {
  ModelDir dir;
  const std::string missing = dir.file("missing.dat").string();
  const std::string folder = dir.path().string();
  struct Case {
    std::string name, message;
  };
  const std::vector<Case> cases = {
      {missing, "aqx2d: unit 12 (" + missing + "): cannot open the input file: No such file or directory"},
      {folder, "aqx2d: unit 12 (" + folder + "): cannot open the input file: is a directory"},
  };
  for (const Case& c : cases) {
    InputUnit in;
    try {
      in.open(12, c.name);
      ADD_FAILURE() << "open of " << c.name << " returned";
    } catch (const RunStop& s) {
      EXPECT_EQ(s.status, 2);
      EXPECT_EQ(s.message, c.message);
    }
    EXPECT_FALSE(in.is_open());
  }
}

TEST(InputUnit, ReopenAndClose) {
  ModelDir dir;
  dir.write("one.dat", "1\n2\n");
  dir.write("two.dat", "3\n");
  InputUnit in;
  in.open(13, dir.file("one.dat").string());
  EXPECT_EQ(in.get(), '1');
  EXPECT_EQ(in.get(), '\n');
  in.open(13, dir.file("two.dat").string());
  EXPECT_EQ(in.name(), dir.file("two.dat").string());
  EXPECT_EQ(in.unit(), 13);
  EXPECT_EQ(in.line(), 1);
  EXPECT_EQ(drain(in), "3\n");
  in.close();
  EXPECT_FALSE(in.is_open());
  EXPECT_EQ(in.peek(), -1);
}

}  // namespace
