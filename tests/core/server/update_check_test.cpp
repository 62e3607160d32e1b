// The update check: the request, the hand-over to the UI thread, the decision and the start
// of the updater.
#include "core/server/update_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>

#include "core/common/deploy_settings.h"
#include "core/common/ui_dispatcher.h"
#include "platform/process.h"
#include "server_fixture.h"

using namespace bw;
namespace fs = std::filesystem;

namespace {

std::string offer(const std::string& version, const std::string& pushMan = "\"800\"") {
  return R"({"pushMan":)" + pushMan + R"(,"version":")" + version +
         R"(","targetUrl":"http://127.0.0.1/files/install","feature":"更快"})";
}

struct Started {
  fs::path program;
  std::vector<std::string> args;
  fs::path workDir;
};

class UpdateCheckTest : public bwtest::ServerTest {
 protected:
  UpdateCheckTest() {
    settings = updateCheckSettings(ctx);
    settings.ownVersion = "002.000.722.000";
    settings.exeDir = exe.path();
  }

  // A stand-in updater that writes its argument and working folder next to itself.
  void installUpdater() {
    bwtest::writeText(exe / kUpdaterName,
                      "#!/bin/sh\necho \"$@\" > started.tmp\npwd >> started.tmp\n"
                      "mv started.tmp started.txt\n");
    ::chmod((exe / kUpdaterName).c_str(), 0755);
  }

  ProgramStarter recorder() {
    return [this](const fs::path& p, const std::vector<std::string>& a, const fs::path& w) {
      started.push_back({p, a, w});
      return true;
    };
  }

  bwtest::TempDir exe;
  UpdateCheckSettings settings;
  std::vector<Started> started;
};

}  // namespace

TEST_F(UpdateCheckTest, StartsTheUpdaterOnlyForANewerVersionOnOurChannel) {
  installUpdater();
  struct Case {
    std::string reply;
    UpdateDecision decision;
  } cases[] = {
      {offer("002.000.723.000"), UpdateDecision::UpdaterStarted},
      {offer("002.000.722.000"), UpdateDecision::NotNewer},
      {offer("002.000.721.999"), UpdateDecision::NotNewer},
      // Compared as text: an unpadded offer sorts after the padded own version.
      {offer("2.0.800.0"), UpdateDecision::UpdaterStarted},
      {offer("002.000.723.000", "800"), UpdateDecision::UpdaterStarted},
      {offer("002.000.723.000", "\"801\""), UpdateDecision::OtherChannel},
      {offer("002.000.723.000", "\"eight\""), UpdateDecision::OtherChannel},
      {offer("002.000.723.000", "\"800x\""), UpdateDecision::OtherChannel},
      {offer("002.000.723.000", "\"\""), UpdateDecision::OtherChannel},
      {R"({"pushMan":"800","version":"009.000.000.000"})", UpdateDecision::UnusableReply},
      {"null", UpdateDecision::UnusableReply},
      {"<html>busy</html>", UpdateDecision::UnusableReply},
  };
  for (const auto& c : cases) {
    started.clear();
    UpdateHandled h = handleUpdateInfo(c.reply, settings, recorder());
    EXPECT_EQ(h.decision, c.decision) << c.reply;
    EXPECT_EQ(started.size(), c.decision == UpdateDecision::UpdaterStarted ? 1u : 0u) << c.reply;
  }
  started.clear();
  handleUpdateInfo(offer("002.000.723.000"), settings, recorder());
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].program, exe / "selfpatch");
  EXPECT_EQ(started[0].args, (std::vector<std::string>{"800"}));
  EXPECT_EQ(started[0].workDir, exe.path());

  // A build that does not know its own version never replaces itself.
  settings.ownVersion.clear();
  EXPECT_EQ(handleUpdateInfo(offer("002.000.723.000"), settings, recorder()).decision, UpdateDecision::NotNewer);
}

TEST_F(UpdateCheckTest, AMissingUpdaterStartsNothing) {
  UpdateHandled h = handleUpdateInfo(offer("002.000.723.000"), settings, recorder());
  EXPECT_EQ(h.decision, UpdateDecision::UpdaterMissing);
  EXPECT_EQ(h.traceLines, (std::vector<std::string>{"升级程序不存在"}));
  EXPECT_TRUE(started.empty());
}

// A copy the package manager installed takes updates from it: the offer is noted, and the
// updater is not started even where one lies beside the program.
TEST_F(UpdateCheckTest, APackageInstallationLeavesTheUpdateToThePackageManager) {
  installUpdater();
  bwtest::writeText(exe / kPackageMarkerFile, "apt\n");
  ctx.exeDir = exe.path();
  settings = updateCheckSettings(ctx);
  settings.ownVersion = "002.000.722.000";
  EXPECT_TRUE(settings.installedByPackage);
  UpdateHandled h = handleUpdateInfo(offer("002.000.723.000"), settings, recorder());
  EXPECT_EQ(h.decision, UpdateDecision::ByPackage);
  ASSERT_EQ(h.traceLines.size(), 1u);
  EXPECT_NE(h.traceLines[0].find("package manager"), std::string::npos);
  EXPECT_TRUE(started.empty());
  // Offers it would not take anyway end as before.
  EXPECT_EQ(handleUpdateInfo(offer("002.000.722.000"), settings, recorder()).decision, UpdateDecision::NotNewer);
}

// The development key's private half is public: a build without a key of its own asks for
// nothing and starts nothing, however good the offer.
TEST_F(UpdateCheckTest, ABuildWithoutAnUpdateKeyTakesNoUpdates) {
  EXPECT_TRUE(settings.takesUpdates) << "the tests are built with the development key";
  installUpdater();
  settings.takesUpdates = false;
  server.setSoftUpdateReply(offer("002.000.723.000"));
  InlineDispatcher ui;
  int delivered = 0;
  EXPECT_EQ(checkForUpdate(settings, ui, [&](const std::string&) { ++delivered; }), UpdateCheckResult::NoUpdateKey);
  EXPECT_EQ(delivered, 0);
  EXPECT_TRUE(requestsOf("softUpdate").empty());
  UpdateHandled h = handleUpdateInfo(offer("002.000.723.000"), settings, recorder());
  EXPECT_EQ(h.decision, UpdateDecision::NoUpdateKey);
  EXPECT_TRUE(started.empty());
}

TEST_F(UpdateCheckTest, NothingOfferedNeverReachesTheUiThread) {
  EventLoopDispatcher ui;
  int delivered = 0;
  server.setSoftUpdateReply("[]");
  EXPECT_EQ(checkForUpdate(settings, ui, [&](const std::string&) { ++delivered; }), UpdateCheckResult::NothingOffered);
  EXPECT_EQ(ui.processPending(), 0);
  EXPECT_EQ(delivered, 0);
  auto sent = waitForRequests("softUpdate", 1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["body"], "act=softUpdate&version=v2&pushMan=800&");
}

TEST_F(UpdateCheckTest, TheReplyIsHandledOnTheUiThreadWhileTheCheckWaits) {
  installUpdater();
  server.setSoftUpdateReply(offer("002.000.723.000"));
  EventLoopDispatcher ui;  // this thread is the UI thread
  std::thread::id handledOn;
  UpdateHandled handled;
  auto check = std::async(std::launch::async, [&] {
    return checkForUpdate(settings, ui, [&](const std::string& reply) {
      handledOn = std::this_thread::get_id();
      handled = handleUpdateInfo(reply, settings, [](const fs::path& p, const auto& a, const fs::path& w) {
        std::string error;
        return startDetached(p, a, w, error);
      });
    });
  });
  // The check cannot finish before the UI thread has run the handler.
  EXPECT_EQ(check.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(ui.processPending(std::chrono::seconds(20)), 1);
  EXPECT_EQ(check.get(), UpdateCheckResult::Delivered);
  EXPECT_EQ(handledOn, std::this_thread::get_id());
  EXPECT_EQ(handled.decision, UpdateDecision::UpdaterStarted);

  // The real updater stand-in ran with the channel number in the program folder.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(exe / "started.txt") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(bwtest::readText(exe / "started.txt"), "800\n" + exe.path().string() + "\n");
}

TEST_F(UpdateCheckTest, AServerThatFailsOrHangsEndsTheCheckQuietly) {
  InlineDispatcher ui;
  int delivered = 0;
  auto onInfo = [&](const std::string&) { ++delivered; };
  server.setFault("act=softUpdate", {{"status", 500}, {"count", 1}});
  EXPECT_EQ(checkForUpdate(settings, ui, onInfo), UpdateCheckResult::RequestFailed);

  // A reply that would come after 5 s: the 1 s bound ends the check first.
  server.setFault("act=softUpdate", {{"delayMs", 5000}, {"count", 1}});
  settings.timeouts = {2, 1};
  EXPECT_EQ(checkForUpdate(settings, ui, onInfo), UpdateCheckResult::RequestFailed);
  EXPECT_EQ(delivered, 0);
}

TEST_F(UpdateCheckTest, TheDetachedCheckDeliversToTheUiLoop) {
  server.setSoftUpdateReply("null");
  auto ui = std::make_shared<EventLoopDispatcher>();
  std::promise<UpdateHandled> result;
  startUpdateCheck(settings, ui, recorder(), [&](const UpdateHandled& h) { result.set_value(h); });
  EXPECT_EQ(ui->processPending(std::chrono::seconds(20)), 1);
  UpdateHandled h = result.get_future().get();
  EXPECT_EQ(h.decision, UpdateDecision::UnusableReply);
  EXPECT_EQ(h.traceLines, (std::vector<std::string>{"升级信息错误,下次启动时再检查"}));
  EXPECT_TRUE(started.empty());
}
