// The file set as a user meets it: the file list, the opens, and the
// failures that end a run before or after the output files exist; and the
// formatted read of the file list's records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/run_stop.hpp"
#include "io/file_set.hpp"
#include "support/model_dir.hpp"
#include "support/stops.hpp"

namespace {

using aqx2d::testing::ModelDir;
using aqx2d::testing::standard_file_list;
using aqx2d::InputUnit;
using aqx2d::Int;
using aqx2d::RunStop;
using aqx2d::testing::stop_message;


// Checks the file list and the files it names in two ways. The FileSet tests write a small model
// into a ModelDir, change one thing, run the program there and look at the exit status, the error
// text and the files left behind. The FormattedRead tests call the two record readers directly on
// text in memory. The names in this array must agree with those in standard_file_list, because
// they serve both to prove that no output was created and to plant old files that a run must
// replace.
const char* const OUTPUTS[] = {"listing.out", "grid.out", "balance.out", "flux.out", "heads.out",
                               "velocities.out", "element_heads.out", "element_velocities.out", "spare.out",
                               "steps.out"};

// A mesh-only model (IPRT1 = 3): the quickest run that opens every unit.
void write_mesh_only_model(const ModelDir& d, int flag = 0) {
  d.write("aqx2d.fnames", standard_file_list(flag));
  d.write("params.dat", "3\n1.0 1 0\n100 1.0E-10\n1.0 10.0 2.0\n0.0 1.0\n1 0\n0\n");
  d.write("mesh.dat", "1 4\n3 1\n1 2 3 1\n0.0 0.0\n1.0 0.0\n0.0 1.0\n");
  // These inputs must exist even for a mesh-only run, since a missing one stops it at the opens.
  for (const char* name : {"dirichlet.dat", "neumann.dat", "zones.dat", "heads.dat", "thickness.dat"}) {
    d.write(name, "0\n");
  }
}

// The mesh-only model with the name `from` of its file list replaced by `to`.
void write_with_listed_name(const ModelDir& d, const std::string& from, const std::string& to) {
  write_mesh_only_model(d);
  std::string list = standard_file_list(0);
  // `from` must occur in the list, otherwise find gives npos and replace throws. `to` is a
  // std::string so that a NUL byte inside it survives.
  list.replace(list.find(from), from.size(), to);
  d.write("aqx2d.fnames", list);
}

void expect_no_outputs(const ModelDir& d) {
  for (const char* name : OUTPUTS) EXPECT_FALSE(d.exists(name)) << name;
}

TEST(FileSet, FailuresBeforeTheOpensCreateNoOutputFile) {
  struct Case {
    const char* what;
    void (*prepare)(const ModelDir&);
    const char* message_part;
  };
  // Faults in the list itself are reported on unit 1, and faults in opening a named file on that
  // file's own unit. The "./params.dat" row shows that two spellings of one path count as the same
  // file. The name with the NUL is built with its length, 11 + 1 + 4 = 16, because a plain C
  // string would end after listing.out.
  const Case cases[] = {
      {"no file list", [](const ModelDir& d) { write_mesh_only_model(d); std::filesystem::remove(d.file("aqx2d.fnames")); },
       "unit 1 (aqx2d.fnames)"},
      {"list of 17 lines with flag 0",
       [](const ModelDir& d) {
         write_mesh_only_model(d);
         std::string list = standard_file_list(0);
         // Cutting from the last name to the end leaves 17 lines, one fewer than flag 0 asks for.
         list.erase(list.rfind("steps.out"));
         d.write("aqx2d.fnames", list);
       },
       "unit 1 (aqx2d.fnames)"},
      {"blank first line means flag 0 and needs an 18th line",
       [](const ModelDir& d) {
         write_mesh_only_model(d);
         std::string list = standard_file_list(1);
         // The flag is read from the first six columns, so blanking exactly these turns flag 1
         // into 0 while the list keeps its shorter form.
         list.replace(0, 6, "      ");
         d.write("aqx2d.fnames", list);
       },
       "unit 1 (aqx2d.fnames)"},
      {"missing mesh file", [](const ModelDir& d) { write_mesh_only_model(d); std::filesystem::remove(d.file("mesh.dat")); },
       "unit 8 (mesh.dat)"},
      {"missing thickness file",
       [](const ModelDir& d) { write_mesh_only_model(d); std::filesystem::remove(d.file("thickness.dat")); },
       "unit 13 (thickness.dat)"},
      {"an input that is a directory",
       [](const ModelDir& d) {
         write_mesh_only_model(d);
         // The regular file has to go first, as a directory cannot be created over it.
         std::filesystem::remove(d.file("zones.dat"));
         std::filesystem::create_directory(d.file("zones.dat"));
       },
       "unit 11 (zones.dat)"},
      {"one file for two output units",
       [](const ModelDir& d) { write_with_listed_name(d, "flux.out", "balance.out"); }, "unit 36 (balance.out)"},
      {"an output unit naming an input file",
       [](const ModelDir& d) { write_with_listed_name(d, "spare.out", "./params.dat"); }, "unit 52 (./params.dat)"},
      // A name the system cannot open as written: opened as a C string it
      // would be cut at the NUL, and the run would write listing.out.
      {"a NUL byte in the listing's name",
       [](const ModelDir& d) { write_with_listed_name(d, "listing.out", std::string("listing.out\0.txt", 16)); },
       "unit 1 (aqx2d.fnames) line 9: a file name holds a control character, found \"listing.out\\x00.txt\""},
      {"a tab inside an input's name", [](const ModelDir& d) { write_with_listed_name(d, "mesh.dat", "mesh\t.dat"); },
       "unit 1 (aqx2d.fnames) line 3: a file name holds a control character, found \"mesh\\x09.dat\""},
      {"an escape sequence in the step log's name",
       [](const ModelDir& d) { write_with_listed_name(d, "steps.out", "\x1b[2Jsteps.out"); },
       "unit 1 (aqx2d.fnames) line 18: a file name holds a control character, found \"\\x1B[2Jsteps.out\""},
  };
  for (const Case& c : cases) {
    // A new directory for each case keeps the files of one run from affecting the checks of the
    // next.
    ModelDir d;
    c.prepare(d);
    const auto run = d.run();
    EXPECT_EQ(run.status, 2) << c.what;
    EXPECT_NE(run.err.find(c.message_part), std::string::npos) << c.what << ": " << run.err;
    // The first newline must also be the last character. With an empty err both sides would be
    // npos and agree, so this relies on the check before it.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << c.what << ": one line on stderr: " << run.err;
    expect_no_outputs(d);
  }
}

TEST(FileSet, NamesAreCutAtThirtyColumnsAndTrailingBlanksDropped) {
  ModelDir d;
  write_mesh_only_model(d);
  std::string list = standard_file_list(0);
  // 30 characters of name, then text beyond column 30 that is ignored.
  list.replace(list.find("grid.out"), 8, "grid-copy-with-a-long-name.out IGNORED");
  // The name and its blanks take 15 columns, well inside the 30, so the cut does not remove the
  // blanks; the trimming has to.
  list.replace(list.find("spare.out"), 9, "spare.out      ");
  d.write("aqx2d.fnames", list);
  EXPECT_EQ(d.run().status, 0);
  EXPECT_TRUE(d.exists("grid-copy-with-a-long-name.out"));
  EXPECT_TRUE(d.exists("spare.out"));
}

TEST(FileSet, WindowsLineEndsInTheListAreNotPartOfTheNames) {
  ModelDir d;
  write_mesh_only_model(d);
  std::string list = standard_file_list(0);
  std::string crlf;
  // A carriage return kept in a name would be a control character and stop the run, so status 0
  // already shows that it was dropped.
  for (char ch : list) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  d.write("aqx2d.fnames", crlf);
  EXPECT_EQ(d.run().status, 0);
  EXPECT_TRUE(d.exists("grid.out"));
  EXPECT_TRUE(d.exists("steps.out"));
}

TEST(FileSet, OutputFilesAreReplacedFromTheirStartAndTheSpareFileCreated) {
  ModelDir d;
  write_mesh_only_model(d);
  // The old content is longer than the grid output, so writing over it without emptying the file
  // first would leave a tail of x characters.
  const std::string stale(5000, 'x');
  for (const char* name : OUTPUTS) d.write(name, stale);
  EXPECT_EQ(d.run().status, 0);
  EXPECT_EQ(d.read("spare.out"), "");
  EXPECT_EQ(d.read("heads.out"), "");  // emptied even though it receives no record
  EXPECT_EQ(d.read("grid.out"), "      1   0.000000E+00   0.000000E+00\n"
                                "      2   1.000000E+00   0.000000E+00\n"
                                "      3   0.000000E+00   1.000000E+00\n"
                                "         1         1         2         3         1\n");
  // The listing is not compared in full; this check holds only while its own text contains no
  // lower-case x.
  EXPECT_EQ(d.read("listing.out").find('x'), std::string::npos);
}

TEST(FileSet, InputErrorsNameUnitFileLineAndText) {
  struct Case {
    const char* file;
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"mesh.dat", "1 4\n3 1\n1 2 x 1\n0.0 0.0\n1.0 0.0\n0.0 1.0\n",
       "aqx2d: unit 8 (mesh.dat) line 3: expected an integer, found \"x\""},
      {"mesh.dat", "1 4\n3 1\n1 2 1.5 1\n0.0 0.0\n1.0 0.0\n0.0 1.0\n",
       "aqx2d: unit 8 (mesh.dat) line 3: expected an integer, found \"1.5\""},
      {"mesh.dat", "1 4\n3 1\n1 2 3 1\n0.0 0.0\n1.0 0.0\n", "unit 8 (mesh.dat)"},  // end of file inside a read
      {"mesh.dat", "1 4\n3 1\n1 2 3 1\n0.0 0.0\n1.0 NaN\n0.0 1.0\n", "unit 8 (mesh.dat) line 5"},
      {"mesh.dat", "1 4\n3000000000 1\n", "unit 8 (mesh.dat) line 2"},
      {"params.dat", "3\n1.0 1 0\n100 1.0E-10\n1.0 10.0 1e400\n0.0 1.0\n1 0\n0\n", "unit 5 (params.dat) line 4"},
  };
  for (const Case& c : cases) {
    ModelDir d;
    write_mesh_only_model(d);
    // Written after the good model, so that exactly one input differs from a run that succeeds.
    d.write(c.file, c.text);
    const auto run = d.run();
    EXPECT_EQ(run.status, 2) << c.text;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

TEST(FileSet, AHugeCountWithoutItsValuesIsAnEndOfFileNotACrash) {
  ModelDir d;
  write_mesh_only_model(d);
  // 2000000000 still fits a 32-bit integer, so the count itself reads without fault and the run
  // has to fail on the missing element lines. Reserving room for the whole count before reading
  // could exhaust memory instead.
  d.write("mesh.dat", "1 4\n3 2000000000\n1 2 3 1\n");
  const auto run = d.run();
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("unit 8 (mesh.dat)"), std::string::npos) << run.err;
}

// ---------------------------------------------------------------------------
// The formatted read of the file list

TEST(FormattedRead, IntegerFieldIgnoresBlanks) {
  struct Case {
    std::string record;
    Int expected;
  };
  // Only the first six columns count: "  1234567" gives 1234 and "+7    99" gives 7. Blanks inside
  // the field are dropped, not read as zeros, so " 1 2" is 12, and a blank or empty record is 0. A
  // tab or a carriage return is passed over like a blank.
  const std::vector<Case> cases = {
      {" 1 2", 12}, {"", 0},         {"      ", 0},       {"     1", 1},    {"1", 1},
      {"-  5", -5}, {"  1234567", 1234}, {"0\r", 0},        {"\t1", 1},       {"+7    99", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("record \"" + c.record + "\"");
    InputUnit in;
    in.open_text(1, "aqx2d.fnames", c.record + "\nnext\n");
    EXPECT_EQ(aqx2d::read_formatted_integer(in, 6), c.expected);
    EXPECT_EQ(aqx2d::read_formatted_name(in, 30), "next");  // exactly one record consumed
  }
}

TEST(FormattedRead, IntegerFieldErrors) {
  struct Case {
    std::string text, message;
  };
  // A sign is taken only in front and needs a digit after it. The quoted text loses its trailing
  // blanks but keeps the leading ones. The last row has no record at all, which is an end of file,
  // unlike an empty record, which reads as 0.
  const std::vector<Case> cases = {
      {"1.0\n", "line 1: expected an integer, found \"1.0\""},
      {"abc\n", "line 1: expected an integer, found \"abc\""},
      {"1-2\n", "line 1: expected an integer, found \"1-2\""},
      {"  +   \n", "line 1: expected an integer, found \"  +\""},
      {"", "end of file during read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    InputUnit in;
    in.open_text(1, "aqx2d.fnames", c.text);
    const std::string m = stop_message([&] { aqx2d::read_formatted_integer(in, 6); });
    // rfind from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(m.rfind("aqx2d: unit 1 (aqx2d.fnames)", 0), 0u) << m;
    EXPECT_NE(m.find(c.message), std::string::npos) << m;
  }
  InputUnit wide;
  wide.open_text(1, "aqx2d.fnames", "99999999999\n");
  // The width of 11 takes in the whole number; six columns would give 999999, which is in range.
  EXPECT_EQ(stop_message([&] { aqx2d::read_formatted_integer(wide, 11); }),
            "aqx2d: unit 1 (aqx2d.fnames) line 1: integer out of range, found \"99999999999\"");
}

TEST(FormattedRead, NameFieldCutPaddedAndTrimmed) {
  const std::string long_name = "abcdefghijklmnopqrstuvwxyz0123456789";  // 36 characters
  InputUnit in;
  in.open_text(1, "aqx2d.fnames",
               long_name + "\n" + "short.dat\n" + "with blank   \r\n" + "  lead\n" + "\n" +
                   "abcdefghijklmnopqrstuvwxyz012 \n" + "last.out");
  // The reads consume the records in order, so their sequence must match the text above. Leading
  // blanks belong to the name, and an empty record gives an empty name, not an end of file. The
  // 29-character name has its blank in column 30, inside the field, and still loses it. The final
  // record needs no line end.
  EXPECT_EQ(aqx2d::read_formatted_name(in, 30), long_name.substr(0, 30));
  EXPECT_EQ(aqx2d::read_formatted_name(in, 30), "short.dat");
  EXPECT_EQ(aqx2d::read_formatted_name(in, 30), "with blank");
  EXPECT_EQ(aqx2d::read_formatted_name(in, 30), "  lead");
  EXPECT_EQ(aqx2d::read_formatted_name(in, 30), "");
  EXPECT_EQ(aqx2d::read_formatted_name(in, 30), "abcdefghijklmnopqrstuvwxyz012");
  EXPECT_EQ(aqx2d::read_formatted_name(in, 30), "last.out");
  EXPECT_EQ(stop_message([&] { aqx2d::read_formatted_name(in, 30); }),
            "aqx2d: unit 1 (aqx2d.fnames) line 7: end of file: the file list is too short");
}

}  // namespace
