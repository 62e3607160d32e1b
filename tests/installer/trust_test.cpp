// What a local attacker could try against the installer and the uninstaller: a root install
// into a folder others can write, and an installation folder swapped for a link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/common/ini_file.h"
#include "installer/registration.h"
#include "installer/setup.h"
#include "installer/system_paths.h"
#include "installer_fixture.h"
#include "support/temp_dir.h"

namespace {

using bwtest::pathsUnder;

using namespace bw::installer;
namespace fs = std::filesystem;
using bwtest::readText;
using bwtest::runCommand;
using bwtest::writeText;

const fs::path kBin = BW_BIN_DIR;
constexpr uid_t kNobody = 65534;

std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

// A folder whose parents are root's alone when the tests run as root: in the build tree,
// or, when that lies somewhere others may write (under /tmp, say), in a folder only root
// may write, so that the refusals are tested wherever the build tree is.
struct SafeDir {
  SafeDir() {
    for (const fs::path& where : {kBin.parent_path(), fs::path("/run"), fs::path("/var/lib")}) {
      if (!rootInstallRefusal(where).empty()) continue;
      std::string tmpl = (where / "bw-root-test-XXXXXX").string();
      if (!::mkdtemp(tmpl.data())) continue;
      path = tmpl;
      ::chmod(path.c_str(), 0755);
      return;
    }
  }
  ~SafeDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  fs::path path;
};

// An installer of the stand-in program, packed as `make package` packs the real one.
void makeInstaller(const fs::path& stage, const fs::path& out, const std::string& options = {}) {
  writeText(stage / "appdata" / "config.ini", "[Area]\r\nAreaID=800\r\n");
  fs::create_directories(stage / "app");
  fs::copy_file(FAKE_PROGRAM, stage / "app" / "blockwright", fs::copy_options::overwrite_existing);
  std::string out_;
  ASSERT_EQ(runCommand(quote(kBin / "bwpack") + " --installer " + quote(kBin / "install") + " --stage " + quote(stage) +
                           " --out " + quote(out) + " " + options,
                       out_),
            0)
      << out_;
}

TEST(RootInstall, RefusesFoldersOthersControlPartByPart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  SafeDir base;
  if (!rootInstallRefusal(base.path).empty()) GTEST_SKIP() << "the build tree itself is not root's alone";
  const fs::path b = base.path;
  fs::create_directories(b / "ok");
  fs::create_directories(b / "open/sub");
  ::chmod((b / "open").c_str(), 0777);
  fs::create_directories(b / "group");
  ::chmod((b / "group").c_str(), 0775);
  fs::create_directories(b / "theirs");
  ASSERT_EQ(::chown((b / "theirs").c_str(), kNobody, kNobody), 0);
  fs::create_directory_symlink(b / "ok", b / "link");
  writeText(b / "file", "");
  struct Case {
    fs::path dir;
    const char* why;  // "" when safe
  } cases[] = {
      {b / "ok", ""},
      {b / "ok/not/yet/made", ""},
      {b / "open", "can be written by others"},
      {b / "open/sub/Blockwright", "can be written by others"},
      {b / "group", "can be written by others"},
      {b / "theirs/Blockwright", "belongs to another user"},
      {b / "link/Blockwright", "is a link"},
      {b / "file/Blockwright", "is not a folder"},
      {"/tmp/Blockwright", "can be written by others"},
      {"relative/Blockwright", "not an absolute path"},
  };
  for (const auto& c : cases) {
    std::string why = rootInstallRefusal(c.dir);
    if (*c.why == '\0')
      EXPECT_EQ(why, "") << c.dir;
    else
      EXPECT_NE(why.find(c.why), std::string::npos) << c.dir << ": " << why;
  }
}

TEST(RootInstall, APlantedProgramInAnOpenFolderNeverRunsAsRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  bwtest::TempDir tmp;
  ASSERT_NO_FATAL_FAILURE(makeInstaller(tmp / "stage", tmp / "setup", "--data 't03:1'"));
  // Someone else prepared the folder and planted a program where the installed one goes.
  fs::path open = tmp / "shared";
  writeText(open / "Blockwright" / "blockwright", "#!/bin/sh\ntouch " + (tmp / "planted-ran").string() + "\n");
  fs::permissions(open / "Blockwright" / "blockwright", fs::perms::all);
  fs::permissions(open, fs::perms::all);
  fs::permissions(open / "Blockwright", fs::perms::all);
  const std::string env = "env HOME=" + quote(tmp / "home") + " XDG_DATA_HOME=" + quote(tmp / "home/share") +
                          " XDG_CONFIG_HOME=" + quote(tmp / "home/config") +
                          " XDG_CACHE_HOME=" + quote(tmp / "home/cache") +
                          " BW_FAKE_PROGRAM_MARKER=" + quote(tmp / "started") + " ";
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string out;
    EXPECT_EQ(runCommand(env + quote(tmp / "setup") + " --silent --dir " + quote(open), out), 1) << out;
    EXPECT_NE(out.find("安装文件夹及其上级文件夹只能由管理员写入"), std::string::npos) << out;
  }
  EXPECT_FALSE(fs::exists(tmp / "planted-ran"));
  EXPECT_FALSE(fs::exists(tmp / "home/config/blockwright/install.ini"));
  EXPECT_EQ(readText(open / "Blockwright" / "blockwright").rfind("#!/bin/sh", 0), 0u);
}

TEST(RootInstall, InstallsIntoARootFolderButNeverStartsTheProgram) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  SafeDir base;
  if (!rootInstallRefusal(base.path).empty()) GTEST_SKIP() << "the build tree itself is not root's alone";
  bwtest::TempDir tmp;
  ASSERT_NO_FATAL_FAILURE(makeInstaller(tmp / "stage", tmp / "setup", "--data 't03:1'"));
  const std::string env = "env HOME=" + quote(tmp / "home") + " XDG_DATA_HOME=" + quote(tmp / "home/share") +
                          " XDG_CONFIG_HOME=" + quote(tmp / "home/config") +
                          " XDG_CACHE_HOME=" + quote(tmp / "home/cache") +
                          " BW_FAKE_PROGRAM_MARKER=" + quote(tmp / "started") + " ";
  std::string out;
  ASSERT_EQ(runCommand(env + quote(tmp / "setup") + " --silent --dir " + quote(base.path), out), 0) << out;
  EXPECT_TRUE(fs::exists(base.path / "Blockwright" / "blockwright"));
  // The same version again would start the installed copy for an ordinary user.
  ASSERT_EQ(runCommand(env + quote(tmp / "setup") + " --silent", out), 0) << out;
  EXPECT_EQ(out.find("已启动"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(tmp / "started"));
  EXPECT_EQ(runCommand(env + quote(kBin / "uninstall") + " --yes", out), 0) << out;
  EXPECT_FALSE(fs::exists(base.path / "Blockwright"));
}

TEST(InstallerLock, LivesInTheUsersOwnFolderWithoutARuntimeFolder) {
  bwtest::TempDir tmp;
  ASSERT_NO_FATAL_FAILURE(makeInstaller(tmp / "stage", tmp / "setup"));
  // Without XDG_RUNTIME_DIR the lock goes beside the user's cache, where no other user can
  // take its name first; one held there stops a second installer.
  fs::path run = tmp / "cache" / "blockwright-run";
  fs::create_directories(run);
  ::chmod(run.c_str(), 0700);
  fs::path lock = run / (std::string(kInstallerMutexName) + "-" + std::to_string(::getuid()) + ".lock");
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  std::string out;
  EXPECT_EQ(
      runCommand("env -u XDG_RUNTIME_DIR HOME=" + quote(tmp / "home") + " XDG_CACHE_HOME=" + quote(tmp / "cache") +
                     " XDG_DATA_HOME=" + quote(tmp / "home/share") + " XDG_CONFIG_HOME=" + quote(tmp / "home/config") +
                     " " + quote(tmp / "setup") + " --silent --dir " + quote(tmp / "apps"),
                 out),
      1)
      << out;
  EXPECT_NE(out.find(kAlreadyRunningText), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(tmp / "apps"));
  ::close(fd);
}

struct Uninstall : ::testing::Test {
  bwtest::TempDir tmp;
  SystemPaths paths = pathsUnder(tmp / "home");
  fs::path inst = tmp / "home/apps/Blockwright";
  fs::path victim = tmp / "victim";

  void SetUp() override {
    writeText(inst / "blockwright", "program");
    writeText(inst / "lib/xldl.so", "library");
    writeText(paths.applicationsDir / "blockwright.desktop", "[Desktop Entry]\n");
    writeText(victim / "blockwright", "someone else's");
    writeText(victim / "lib/xldl.so", "someone else's");
    writeText(victim / "outside.txt", "someone else's");
    bw::IniFile(paths.installRecord()).writeString("Blockwright", "path", inst.string());
    // A manifest as an installer writes it, with one line that names a file outside every
    // folder the installer writes in.
    writeText(paths.manifestFile(), "D " + (tmp / "home/apps").string() + "\nD " + inst.string() + "\nD " +
                                        (inst / "lib").string() + "\nF " + (inst / "blockwright").string() + "\nF " +
                                        (inst / "lib/xldl.so").string() + "\nF " +
                                        (paths.applicationsDir / "blockwright.desktop").string() + "\nF " +
                                        (victim / "outside.txt").string() + "\n");
  }
};

TEST_F(Uninstall, RemovesTheInstallationButNothingOutsideIt) {
  UninstallResult r = uninstallAll(paths);
  EXPECT_EQ(r.removedFiles, 3);
  EXPECT_FALSE(fs::exists(inst));
  EXPECT_FALSE(fs::exists(tmp / "home/apps"));
  EXPECT_FALSE(fs::exists(paths.applicationsDir / "blockwright.desktop"));
  EXPECT_EQ(readText(victim / "outside.txt"), "someone else's");
}

TEST_F(Uninstall, TakesOnlyItsOwnLineOutOfTheUsersMimeappsList) {
  const std::string users =
      "[Default Applications]\ntext/html=browser.desktop\nx-scheme-handler/bwpk=blockwright-bwpk.desktop\n"
      "x-scheme-handler/mailto=mail.desktop\n\n[Added Associations]\nimage/png=viewer.desktop\n";
  writeText(paths.mimeappsList, users);
  uninstallAll(paths);
  EXPECT_EQ(readText(paths.mimeappsList),
            "[Default Applications]\ntext/html=browser.desktop\nx-scheme-handler/mailto=mail.desktop\n\n"
            "[Added Associations]\nimage/png=viewer.desktop\n");
}

TEST_F(Uninstall, AnInstallationFolderSwappedForALinkIsLeftAlone) {
  fs::remove_all(inst);
  fs::create_directory_symlink(victim, inst);
  uninstallAll(paths);
  EXPECT_EQ(readText(victim / "blockwright"), "someone else's");
  EXPECT_EQ(readText(victim / "lib/xldl.so"), "someone else's");
  EXPECT_EQ(readText(victim / "outside.txt"), "someone else's");
  EXPECT_FALSE(fs::exists(paths.applicationsDir / "blockwright.desktop"));  // the rest still goes
}

TEST_F(Uninstall, AnotherFolderPutInPlaceOfTheRecordedOneIsLeftAlone) {
  bw::IniFile(paths.installRecord()).writeString("Blockwright", "folderId", folderIdentity(inst));
  fs::rename(inst, tmp / "moved");
  writeText(inst / "blockwright", "someone else's");
  uninstallAll(paths);
  EXPECT_EQ(readText(inst / "blockwright"), "someone else's");
  EXPECT_TRUE(fs::exists(tmp / "moved" / "blockwright")) << "not followed to where it went either";
}

TEST_F(Uninstall, ALinkInsideTheInstallationIsNotFollowed) {
  fs::remove_all(inst / "lib");
  fs::create_directory_symlink(victim / "lib", inst / "lib");
  uninstallAll(paths);
  EXPECT_EQ(readText(victim / "lib/xldl.so"), "someone else's");
  EXPECT_FALSE(fs::exists(inst / "blockwright"));
}

}  // namespace

namespace {

// The value of `key` in a desktop entry, with the key-file escapes undone; every line of the
// entry must be a group, a key=value line or empty.
std::string entryValue(const std::string& text, const std::string& key) {
  std::string found;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    EXPECT_TRUE(line.empty() || line[0] == '[' || line.find('=') != std::string::npos) << "stray line: " << line;
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string raw = line.substr(key.size() + 1);
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\\' || i + 1 == raw.size()) {
        found += raw[i];
        continue;
      }
      char n = raw[++i];
      found += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n == 's' ? ' ' : n;
    }
  }
  return found;
}

}  // namespace

TEST(DesktopEntries, PathsWithBackslashesAndLineBreaksStayOneValue) {
  bwtest::TempDir tmp;
  SystemPaths paths = pathsUnder(tmp / "home");
  fs::path inst = tmp / "a\\b\nIcon=/planted/Blockwright";
  fs::create_directories(inst);
  InstallManifest manifest(paths.manifestFile());
  ASSERT_TRUE(createStartShortcut(paths, inst, manifest));
  std::string entry = readText(paths.applicationsDir / kMenuEntryFile);
  EXPECT_EQ(entryValue(entry, "Path"), inst.string());
  EXPECT_EQ(entryValue(entry, "Icon"), "");
  EXPECT_EQ(entry.find("\nIcon=/planted"), std::string::npos) << entry;

  registerSystem(paths, inst, manifest);
  std::string scheme = readText(paths.applicationsDir / kSchemeEntryFile);
  std::string exec = entryValue(scheme, "Exec");
  // A link is passed after "--", so one that looks like an option is never read as one.
  EXPECT_EQ(exec.substr(exec.size() - 6), " -- %u") << exec;
}

// The development key's private half is in the source tree: a package of a build that
// trusts it would let anyone sign its updates, so packaging one must be asked for.
TEST(Package, ABuildThatTrustsTheDevelopmentKeyIsPackagedOnlyWhenAskedFor) {
  std::string out;
  ASSERT_EQ(runCommand(quote(kBin / "bwsign") + " --trusted-key", out), 0) << out;
  ASSERT_EQ(out, "development\n") << "the tests are built with BW_TRUST_DEV_KEY";
  bwtest::TempDir tmp;
  EXPECT_EQ(runCommand("env -u BW_SIGN_WITH_DEV_KEY BW_SIGNING_KEY=" + quote(BW_DEV_SIGNING_KEY_FILE) + " bash " +
                           PACKAGE_SCRIPT + " " + quote(kBin) + " " + quote(tmp / "BlockwrightSetup"),
                       out),
            1)
      << out;
  EXPECT_NE(out.find("trusts the development key"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(tmp / "BlockwrightSetup"));
}
