/*
 * Tests the desktop entry and the mimeapps.list default that register the program as the handler
 * of its link scheme. The Exec line must quote the executable path whatever characters it holds.
 * Registration adds one key to the user's mimeapps.list and leaves every other line as it was. It
 * keeps a default that names another handler, creates missing files, and writes nothing once an
 * entry exists.
 */
#include "platform/link_scheme.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

// The path is double-quoted with "%" doubled to "%%"; a quote, "$" or backslash gets a backslash
// that is itself doubled for the entry's string form, e.g. a"b becomes a\\"b, and a newline
// becomes the two characters \n.
TEST(LinkScheme, ExecLineQuotesThePathAndPassesTheLink) {
  struct Case {
    const char* exe;
    const char* exec;
  } cases[] = {
      {"/opt/bw/blockwright", R"("/opt/bw/blockwright" -- %u)"},
      {"/home/a b/blockwright", R"("/home/a b/blockwright" -- %u)"},
      {"/x/100%/bw", R"("/x/100%%/bw" -- %u)"},
      {"/x/a\"b$c/bw", R"("/x/a\\"b\\$c/bw" -- %u)"},
      {"/x/a\\b/bw", R"("/x/a\\\\b/bw" -- %u)"},
      {"/x/line\nbreak/bw", R"("/x/line\nbreak/bw" -- %u)"},  // the entry stays one line
  };
  for (const auto& c : cases) EXPECT_EQ(bw::schemeExecLine(c.exe), c.exec) << c.exe;
}

TEST(LinkScheme, WritesEntryAndDefaultOnceKeepingTheUsersMimeapps) {
  bwtest::TempDir dir;
  bw::SchemeFolders f{dir / "share/applications", dir / "config/mimeapps.list"};
  bwtest::writeText(f.mimeappsList,
                    "# mine\n[Added Associations]\ntext/plain=editor.desktop\n\n[Default Applications]\n"
                    "text/html=browser.desktop\n\n[Removed Associations]\nimage/png=x.desktop\n");
  // The new key goes at the end of the existing [Default Applications] group, before its blank
  // line; the comment, the other groups and their order stay as they were.
  ASSERT_TRUE(bw::registerLinkScheme("/opt/bw/blockwright", f));
  std::string entry = bwtest::readText(f.applications / bw::kSchemeDesktopFile);
  EXPECT_NE(entry.find("Exec=\"/opt/bw/blockwright\" -- %u\n"), std::string::npos);
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/bwpk;\n"), std::string::npos);
  EXPECT_EQ(bwtest::readText(f.mimeappsList),
            "# mine\n[Added Associations]\ntext/plain=editor.desktop\n\n[Default Applications]\n"
            "text/html=browser.desktop\nx-scheme-handler/bwpk=blockwright-bwpk.desktop\n\n"
            "[Removed Associations]\nimage/png=x.desktop\n");

  // Already registered: nothing is written, even if the user changed things since.
  bwtest::writeText(f.applications / bw::kSchemeDesktopFile, "edited");
  bwtest::writeText(f.mimeappsList, "[Default Applications]\n");
  // The entry file alone is enough to skip writing: mimeapps.list no longer names the handler
  // here, yet false is returned and both files keep the user's edits.
  EXPECT_FALSE(bw::registerLinkScheme("/elsewhere/blockwright", f));
  EXPECT_EQ(bwtest::readText(f.applications / bw::kSchemeDesktopFile), "edited");
  EXPECT_EQ(bwtest::readText(f.mimeappsList), "[Default Applications]\n");
}

TEST(LinkScheme, KeepsAnotherDefaultAndCreatesMissingFiles) {
  bwtest::TempDir dir;
  bw::SchemeFolders f{dir / "apps", dir / "cfg/mimeapps.list"};
  // Neither folder nor file exists yet, so both are created and the list holds only the group and
  // the one key.
  ASSERT_TRUE(bw::registerLinkScheme("/bw", f));
  EXPECT_EQ(bwtest::readText(f.mimeappsList),
            "[Default Applications]\nx-scheme-handler/bwpk=blockwright-bwpk.desktop\n");

  bwtest::TempDir other;
  bw::SchemeFolders g{other / "apps", other / "mimeapps.list"};
  bwtest::writeText(g.mimeappsList, "[Default Applications]\nx-scheme-handler/bwpk=theirs.desktop\n");
  // Registration still succeeds while another handler's default is kept unchanged.
  ASSERT_TRUE(bw::registerLinkScheme("/bw", g));
  EXPECT_EQ(bwtest::readText(g.mimeappsList), "[Default Applications]\nx-scheme-handler/bwpk=theirs.desktop\n");
}

}  // namespace
