// The command lines of both programs that only ask for help: they answer in the terminal and
// end, without a display, a window or the one-copy lock.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int rc = -1;
  std::string out;  // standard output
  std::string all;  // standard output and error
};

// Runs `program args` without a display and with its own runtime folder.
Outcome run(const std::string& program, const std::string& args, const fs::path& runtime) {
  Outcome r;
  for (bool withErrors : {false, true}) {
    std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR='" + runtime.string() +
                          "' '" + program + "' " + args + (withErrors ? " 2>&1" : " 2>/dev/null");
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return r;
    std::string text;
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) text.append(buf.data(), n);
    int status = ::pclose(p);
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    (withErrors ? r.all : r.out) = text;
  }
  return r;
}

TEST(ProgramOptions, HelpAndUnknownOptionsAnswerWithoutStarting) {
  bwtest::TempDir tmp;
  const fs::path runtime = tmp / "run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const std::string gui = BLOCKWRIGHT_PROGRAM, cli = BLOCKWRIGHT_CLI;
  struct Case {
    std::string program, args;
    int rc;
    const char* onStdout;  // "" when the usage goes to standard error
    const char* says;
  } cases[] = {
      {gui, "--help", 0, "Usage: blockwright [LINK]", "Usage: blockwright [LINK]"},
      {gui, "-h", 0, "Usage: blockwright [LINK]", "--version"},
      {gui, "--frobnicate", 2, "", "unknown option '--frobnicate'"},
      {gui, "bwpk://share=ABC --nope", 2, "", "Usage: blockwright"},
      {gui, "--version", 0, "blockwright ", "blockwright "},
      {cli, "--help", 0, "Usage: blockwright-cli", "Commands:"},
      {cli, "--frobnicate", 2, "", "unknown command '--frobnicate'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " " + c.args);
    Outcome r = run(c.program, c.args, runtime);
    EXPECT_EQ(r.rc, c.rc) << r.all;
    EXPECT_NE(r.all.find(c.says), std::string::npos) << r.all;
    if (*c.onStdout)
      EXPECT_EQ(r.out.rfind(c.onStdout, 0), 0u) << r.out;
    else
      EXPECT_EQ(r.out, "");
  }
  // Nothing claimed the one copy of the session.
  EXPECT_TRUE(fs::is_empty(runtime));
}

}  // namespace
