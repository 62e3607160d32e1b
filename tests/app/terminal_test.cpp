// What blockwright-cli draws for the packs being built: true figures that never run
// backwards, whatever the width of the terminal and without one.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "cli_terminal.h"
#include "core/common/codec.h"

namespace {

// Builds a single pack row whose id and name stay fixed, so only the state text, percent and
// figures differ between the rows of a test.
bw::TMCCListData row(const std::string& state, int progress, const std::string& figures) {
  bw::TMCCListData r;
  r.imID = "P";
  r.imName = "1.7.10-整合包";
  r.stateText = state;
  r.progress = progress;
  r.progressText = figures;
  return r;
}

// Splits captured output at each newline; text after the last newline still becomes a line of its
// own.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Eight rows are shown one at a time on a view built with false and 0, and each finished step is
// expected to leave a whole line of its own.
TEST(TerminalProgress, FiguresAreTrueAndNeverRunBackwardsWithoutATerminal) {
  std::ostringstream out;
  bwcli::TerminalView view(out, false, 0);
  const std::vector<bw::TMCCListData> steps = {
      row("1/3个", 40, "2.0M/5.0M"), row("2/3个", 78, "3.9M/5.0M"),
      row("2/3个", 10, "0.5M/5.0M"),  // a download begun again from zero
      row("3/3个", 0, "0K/5.0M"),     // every file done, as the last tick counts it
      row("解压中", 0, "0%"),        row("解压中", 100, "100%"),
      row("解压中", 0, "0%"),        row("解压中", 100, "100%")};
  for (const auto& r : steps) view.showPackList({r}, false, false);
  const auto lines = linesOf(out.str());
  // Eight rows give seven lines: the first three lines cover the four download rows, so the
  // restart at 10% must not print a lower figure, and the final 0 with 0K is expected to read as
  // 100% and 5.0M/5.0M.
  ASSERT_EQ(lines.size(), 7u) << out.str();
  // Captures the number that follows the closing bracket of the bar and its padding spaces.
  std::regex pct("\\] +([0-9]+)%");
  // Starts at -1 so whatever the first line shows passes the order check.
  int last = -1;
  for (std::size_t i = 0; i < 3; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lines[i], m, pct)) << lines[i];
    EXPECT_GE(std::stoi(m[1]), last) << lines[i];
    last = std::stoi(m[1]);
  }
  EXPECT_NE(lines[2].find("100%  3/3个  5.0M/5.0M"), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("0%  解压中 #1"), std::string::npos) << lines[3];
  EXPECT_NE(lines[4].find("100%  解压中 #1"), std::string::npos) << lines[4];
  EXPECT_NE(lines[5].find("0%  解压中 #2"), std::string::npos) << lines[5];
  EXPECT_NE(lines[6].find("100%  解压中 #2"), std::string::npos) << lines[6];
}

// At every width down to 28 columns, only the long name may give way: the line must fit, keep the
// whole percent-and-figures tail, and stay valid UTF-8, so any cut falls between whole characters.
TEST(TerminalProgress, NarrowTerminalsKeepThePercentAndTheFigures) {
  const std::string tail = " 42%  2/3个  3.9M/5.0M";
  for (int columns : {80, 50, 40, 30, 28}) {
    SCOPED_TRACE(columns);
    const std::string line = bwcli::progressLine("我的世界 1.8.9 中文版-整合包", 42, "2/3个", "3.9M/5.0M", columns);
    EXPECT_LE(bwcli::columnsOf(line), columns) << line;
    EXPECT_NE(line.find(tail), std::string::npos) << line;
    EXPECT_TRUE(bw::isValidUtf8(line)) << line;
  }
}

// The name carries an escape sequence, a BEL and an invalid byte; each is expected back as a
// visible \x escape, so no raw control byte reaches the terminal.
TEST(TerminalProgress, NamesReachTheTerminalEscaped) {
  std::ostringstream out;
  bwcli::TerminalView view(out, false, 0);
  auto r = row("1/1个", 50, "1M/2M");
  r.imName = "evil\x1B]0;title\x07\xFF";
  view.showPackList({r}, false, false);
  EXPECT_NE(out.str().find("evil\\x1B]0;title\\x07\\xFF"), std::string::npos) << out.str();
}

}  // namespace
