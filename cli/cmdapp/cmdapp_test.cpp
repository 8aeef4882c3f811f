/*
 * Checks option parsing, its error lines and the command texts against exact expected results.
 * Each option case binds a new option set to new variables, so no value carries over to the next
 * case. Parse ends the process on an error, so the error cases run as death tests that compare
 * both the exit code and the text on standard error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmdapp/app.h"
#include "cmdapp/command.h"

namespace {

// n and x start at 0, unlike their registered defaults of 360 and 1, so the case without arguments
// shows that registration stores the defaults.
struct Vars {
  int64_t n = 0;
  double x = 0;
  std::string s;
  bool b = false;
};

// The set holds pointers into v, so v must outlive it; the set itself can be returned by value.
cmdapp::FlagSet flags(Vars& v) {
  cmdapp::FlagSet f;
  f.Int(&v.n, "columns", 360);
  f.Int(&v.n, "c", 360);
  f.Float(&v.x, "vic", 1);
  f.String(&v.s, "input", "");
  f.String(&v.s, "i", "");
  f.Bool(&v.b, "brlen", false);
  f.Bool(&v.b, "b", false);
  f.Failure = [] { std::exit(2); };
  return f;
}

TEST(FlagSet, ParsesValuesAndStops) {
  struct Case {
    std::vector<std::string> args;
    int64_t n;
    double x;
    std::string s;
    bool b;
    std::vector<std::string> rest;
  };
  // "0x10" is read as 16 and "010" as octal 8. With "-c 1 --c 2" the later value stands. "-b
  // false" leaves "false" as a positional word, because a Bool option takes a value only after
  // "=".
  const Case cases[] = {
      {{}, 360, 1, "", false, {}},
      {{"-c=180"}, 180, 1, "", false, {}},
      {{"-c", "180"}, 180, 1, "", false, {}},
      {{"--columns", "0x10"}, 16, 1, "", false, {}},
      {{"-c", "010"}, 8, 1, "", false, {}},
      {{"-c", "-5"}, -5, 1, "", false, {}},
      {{"-c", "1", "--c", "2"}, 2, 1, "", false, {}},
      {{"-b"}, 360, 1, "", true, {}},
      {{"-b", "false"}, 360, 1, "", true, {"false"}},
      {{"-b=false"}, 360, 1, "", false, {}},
      {{"--brlen=T"}, 360, 1, "", true, {}},
      {{"--vic", "2.5e1"}, 360, 25, "", false, {}},
      {{"-i", "-"}, 360, 1, "-", false, {}},
      {{"out", "-c", "180"}, 360, 1, "", false, {"out", "-c", "180"}},
      {{"-", "-c", "1"}, 360, 1, "", false, {"-", "-c", "1"}},
      {{"--", "-c", "1"}, 360, 1, "", false, {"-c", "1"}},
  };
  for (const auto& c : cases) {
    Vars v;
    auto f = flags(v);
    auto rest = f.Parse(c.args);
    EXPECT_EQ(v.n, c.n);
    EXPECT_EQ(v.x, c.x);
    EXPECT_EQ(v.s, c.s);
    EXPECT_EQ(v.b, c.b);
    EXPECT_EQ(rest, c.rest);
  }
}

TEST(FlagSet, ErrorLines) {
  struct Case {
    std::vector<std::string> args;
    const char* line;
  };
  // "0x" has no digit after its prefix, so it is read as octal and fails at the x; "09" fails
  // because 9 is no octal digit.
  const Case cases[] = {
      {{"-x"}, "flag provided but not defined: -x\n"},
      {{"-c"}, "flag needs an argument: -c\n"},
      {{"-c", "abc"}, "invalid value \"abc\" for flag -c: parsing \"abc\": invalid syntax\n"},
      {{"-c", "99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -c: parsing \"99999999999999999999\": value out of range\n"},
      {{"-c", "0x"}, "invalid value \"0x\" for flag -c: parsing \"0x\": invalid syntax\n"},
      {{"-c", "09"}, "invalid value \"09\" for flag -c: parsing \"09\": invalid syntax\n"},
      // Only a leading 0 means octal: 0o17 is no number.
      {{"-c", "0o17"}, "invalid value \"0o17\" for flag -c: parsing \"0o17\": invalid syntax\n"},
      {{"-vic", "1,5"}, "invalid value \"1,5\" for flag -vic: parsing \"1,5\": invalid syntax\n"},
      {{"-b=yes"}, "invalid boolean value \"yes\" for -b: parsing \"yes\": invalid syntax\n"},
      {{"---c"}, "bad flag syntax: ---c\n"},
      {{"--=1"}, "bad flag syntax: --=1\n"},
  };
  for (const auto& c : cases) {
    // The block runs in a child process, and StrEq compares all of its standard error, so an
    // additional line would fail the case too.
    EXPECT_EXIT(
        {
          Vars v;
          auto f = flags(v);
          f.Parse(c.args);
        },
        testing::ExitedWithCode(2), testing::StrEq(c.line));
  }
}

TEST(Command, NameAndCapitalize) {
  cmdapp::Command c;
  c.UsageLine = "ev.eval [-b|--brlen]\n\t[-i file]";
  EXPECT_EQ(c.Name(), "ev.eval");
  c.UsageLine = "about";
  EXPECT_EQ(c.Name(), "about");
  EXPECT_EQ(cmdapp::capitalize("flip search"), "Flip search");
  EXPECT_EQ(cmdapp::capitalize("\u01c6x"), "\u01c5x");  // title case, not upper case
  EXPECT_EQ(cmdapp::capitalize("\u00e9t\u00e9"), "\u00c9t\u00e9");
  EXPECT_EQ(cmdapp::capitalize(""), "");
}

// A NUL byte read from an input field must not end the message before its line does.
TEST(Command, FailureWritesTheWholeLine) {
  cmdapp::Command c;
  c.UsageLine = "ev.eval [-i file]";
  testing::internal::CaptureStderr();
  // The length 24 counts the 22 bytes before the NUL, the NUL and the x; without it the string
  // would end at the NUL.
  EXPECT_EQ(cmdapp::Failure(c, std::string("row 1: unknown event v\0x", 24)), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ev.eval: row 1: unknown event v\\0x\n");
}

}  // namespace
