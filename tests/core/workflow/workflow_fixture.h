#pragma once
// A main window's logic over a real database file in a temporary folder, with recording
// stand-ins for the view, the operating system and the subsystems that run work elsewhere.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/common/app_context.h"
#include "core/common/fs_util.h"
#include "core/common/user_prompt.h"
#include "core/common/util.h"
#include "core/store/tdm.h"
#include "core/workflow/main_presenter.h"
#include "core/workflow/pack_deletion.h"
#include "core/workflow/tdm_pack_store.h"
#include "support/temp_dir.h"

namespace wftest {

struct RecordingView : bw::MainView {
  int packListShown = 0;
  int activated = 0;
  int closed = 0;
  int settingsShown = 0;
  std::function<void()> onSettings;
  bool settingsWiped = false;  // what the dialog reports back
  std::vector<std::pair<std::string, std::string>> renameDialogs;
  std::vector<std::string> details;
  std::vector<std::uint8_t> head;

  void showPackList(const std::vector<bw::TMCCListData>&, bool, bool) override { ++packListShown; }
  void activate() override { ++activated; }
  void closeWindow() override { ++closed; }
  bool showSettingsDialog() override {
    ++settingsShown;
    if (onSettings) onSettings();
    return settingsWiped;
  }
  void showRenameDialog(const std::string& id, const std::string& name) override {
    renameDialogs.emplace_back(id, name);
  }
  void showResourceDetail(const std::string& id) override { details.push_back(id); }
  void setHeadImage(const std::vector<std::uint8_t>& b) override { head = b; }
  bool openLoginWindow() override { return true; }
};

struct RecordingPlatform : bw::PlatformPort {
  struct Opened {
    std::filesystem::path file, folder;
  };
  std::vector<Opened> opened;
  std::vector<std::string> urls;
  int schemeCalls = 0;
  std::vector<bw::DownloadLocation> locations;
  std::set<std::filesystem::path> busy;

  std::string openFails;  // not empty: openFile fails with this error

  bool openFile(const std::filesystem::path& f, const std::filesystem::path& w, std::string& error) override {
    if (!openFails.empty()) {
      error = openFails;
      return false;
    }
    opened.push_back({f, w});
    return true;
  }
  bool startProgram(const std::filesystem::path& p, const std::vector<std::string>&,
                    const std::filesystem::path& w) override {
    opened.push_back({p, w});
    return true;
  }
  bool openUrl(const std::string& u) override {
    urls.push_back(u);
    return true;
  }
  bool registerLinkScheme() override { return ++schemeCalls == 1; }
  std::vector<bw::DownloadLocation> downloadLocations() override { return locations; }
  bool folderInUse(const std::filesystem::path& f) override { return busy.count(f) > 0; }
};

struct RecordingPorts : bw::DownloadPort,
                        bw::ExtractionStarter,
                        bw::ImportPort,
                        bw::ReportPort,
                        bw::JavaPort,
                        bw::HttpPort {
  int started = 0, resumed = 0;
  std::vector<std::string> cancelled, imports, reportsCreated, reportsStartup;
  std::vector<bw::TMCCListData> extractions;
  bool java = true;
  std::map<std::string, std::string> pages;

  void startDownloads() override { ++started; }
  void resumeDownloads() override { ++resumed; }
  void cancelPackDownloads(const std::string& id) override { cancelled.push_back(id); }
  void startExtraction(bw::TMCCListData& row) override { extractions.push_back(row); }
  void startImport(const std::string& code) override { imports.push_back(code); }
  void reportStartup(const std::string& v) override { reportsStartup.push_back(v); }
  void reportPackCreated(const std::string& id) override { reportsCreated.push_back(id); }
  bool javaInstalled() override { return java; }
  bool get(const std::string& url, std::string& body) override {
    auto it = pages.find(url);
    if (it == pages.end()) return false;
    body = it->second;
    return true;
  }
};

// Resource ids are 32 characters, as the catalog's are.
std::string rid(const std::string& tag);

class WorkflowTest : public ::testing::Test {
 protected:
  WorkflowTest();
  bw::WorkflowServices services();

  // A known resource; with `onDisk` its archive is put into the resources folder.
  void addResource(const std::string& id, int type, const std::string& viewName, const std::string& resName,
                   bool onDisk, const std::string& runExe = {});
  // A pack row with members (resID, resStatus).
  void addPack(const std::string& imID, const std::string& name, const std::string& gameID, int imStatus,
               std::vector<std::pair<std::string, int>> members, const std::string& invode = {}, int server = 0);
  // The placed game and files of a configured pack.
  std::filesystem::path packFolder(const std::string& name) const { return ctx.packsRoot / name; }
  void placeFile(const std::filesystem::path& p, const std::string& text = "x");
  // Builds the presenter again, with deleted folders removed on the workers of `deletions`.
  void removeFoldersWith(bw::PackDeletions& deletions);
  // Reloads the lists the way the window does at creation.
  void load();
  std::string query1(const std::string& sql, const std::vector<bw::SqlValue>& params = {});
  int rowIndexOf(const std::string& name) const;
  // The catalog record of a "bwpk://down=" link.
  static std::string downLink(const std::string& resId, int type, const std::string& name, const std::string& file,
                              const std::string& size, const std::string& runexe = {});

  bwtest::TempDir dir;
  bw::AppContext ctx;
  bw::ScriptedPrompt prompt;
  std::unique_ptr<bw::TDM> db;
  std::unique_ptr<bw::TdmPackStore> store;
  RecordingView view;
  RecordingPlatform platform;
  RecordingPorts ports;
  std::unique_ptr<bw::MainPresenter> main;
};

}  // namespace wftest
