// How late the desktop program's UI thread answers while it works: the real main window with
// its presenter, the real core and download engine, against the devserver that run.sh started.
// A 5 ms timer on the UI thread notes every firing; its lateness (the time since the previous
// firing, less 5 ms) is what a player feels as a stuck window. One scenario per run:
//
//   bw-ui-latency download   GAME_LINK MOD_LINK FILES_DIR  500 mods of the catalog's form, each
//                                                          a file of its own in FILES_DIR
//   bw-ui-latency unpack     GAME_LINK ARCHIVE_NAME        a game whose archive (in the server's
//                                                          files) holds 10,000 files
//   bw-ui-latency idle       SECONDS                       the window doing nothing: the probe's
//                                                          own floor on this machine
//   bw-ui-latency list       SECONDS                       the pack list shown, scrolled, under
//                                                          the once-a-second status tick
//   bw-ui-latency delete     PACK_NAME                     a pack removed through its row
//
// The environment (XDG folders, BLOCKWRIGHT_DEPLOY, a download location) is the caller's, as
// for the program itself. Prints one JSON line: the scenario, the samples' max, p99 and p50 in
// ms, their count, the scenario's wall time and the seconds of it spent in stalls over 50 ms.
// BW_PROBE_SAMPLES=file writes every lateness; BW_PROBE_STACKS=file where the UI thread was
// while it stalled (stall_stacks.h).
#include <QApplication>
#include <QEventLoop>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/common/user_prompt.h"
#include "core/workflow/app_core.h"
#include "gui/controls/collection_list.h"
#include "gui/controls/ko_button.h"
#include "gui/windows/desktop_app.h"
#include "platform/linux_platform.h"
#include "platform/single_instance.h"
#include "stall_stacks.h"

namespace {

using Clock = std::chrono::steady_clock;
using List = bw::gui::TMCCollectionList;
constexpr int kProbeMs = 5;

// The timer whose lateness is the measure. It runs on the UI thread like everything the
// window does, so any work that holds that thread shows up as one late firing.
class Probe {
 public:
  Probe() {
    late_.reserve(1 << 20);  // room for an hour of firings: no copying inside a firing
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kProbeMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const auto now = Clock::now();
      const double gap = std::chrono::duration<double, std::milli>(now - last_).count();
      late_.push_back(std::max(0.0, gap - kProbeMs));
      last_ = now;
      if (stacks_) stacks_->beat();
    });
  }
  // Where the stalls are spent, sampled while the probe runs.
  void sampleStacks(bwbench::StallStacks* stacks) { stacks_ = stacks; }
  void start() {
    last_ = Clock::now();
    begun_ = last_;
    if (stacks_) {
      stacks_->beat();
      stacks_->watch(true);
    }
    timer_.start();
  }
  void stop() {
    timer_.stop();
    if (stacks_) stacks_->watch(false);
    wall_ = std::chrono::duration<double>(Clock::now() - begun_).count();
  }
  std::vector<double> samples() const { return late_; }
  double wallSeconds() const { return wall_; }

 private:
  QTimer timer_;
  bwbench::StallStacks* stacks_ = nullptr;
  Clock::time_point last_, begun_;
  std::vector<double> late_;
  double wall_ = 0;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Opens nothing outward and registers no link handler: a benchmark must not start the
// player's browser or write the desktop's handler list.
class QuietPlatform : public bw::LinuxPlatform {
 public:
  using bw::LinuxPlatform::LinuxPlatform;
  bool openUrl(const std::string&) override { return true; }
  bool registerLinkScheme() override { return false; }
};

// Runs the event loop until `done` holds (false after `seconds`). Not QTest::qWaitFor: it
// sleeps 10 ms between its turns of the loop, which the probe would count as the window's.
bool waitFor(const std::function<bool()>& done, int seconds) {
  QEventLoop loop;
  QTimer poll, deadline;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done()) loop.quit();
  });
  QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
  poll.start(20);
  deadline.setSingleShot(true);
  deadline.start(seconds * 1000);
  if (!done()) loop.exec();
  return done();
}

std::set<std::string> entriesOf(const std::filesystem::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
  return names;
}

void spin(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

void click(QWidget* w) {
  if (!w) throw std::runtime_error("no such control");
  QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// The catalog's percent form: letters and digits as they are, every other byte as %XX.
std::string catalogEncoded(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A catalog link like `link`, for another resource served as `fileName` from the same place.
std::string linkFor(const std::string& link, const std::string& resId, const std::string& name,
                    const std::string& fileName) {
  static const std::string prefix = "bwpk://down=";
  auto record = nlohmann::ordered_json::parse(link.substr(prefix.size()));
  std::string url = record.value("url", "");
  url = url.substr(0, url.rfind("%2F") + 3) + catalogEncoded(fileName);
  record["url"] = url;
  record["resId"] = resId;
  record["name"] = catalogEncoded(name);
  return prefix + record.dump();
}

class Run {
 public:
  Run() : platform_(std::filesystem::path(BW_BIN_DIR) / "blockwright") {
    bw::gui::DesktopOptions options;
    options.prompt = &prompt_;
    options.platform = &platform_;
    options.web = false;  // the pages' browsers run in processes of their own
    options.quit = [] {};
    app_ = std::make_unique<bw::gui::DesktopApp>(nullptr, options);
    if (!app_->start({})) throw std::runtime_error("the program did not start (no download location?)");
    if (!QTest::qWaitForWindowExposed(&window())) throw std::runtime_error("the window never showed");
  }

  bw::gui::Tfrm_Main& window() { return app_->window(); }
  bw::MainPresenter& main() { return app_->core().main(); }
  List* packList() { return qobject_cast<List*>(window().control("MCCollectionList1")); }
  QWidget* button(const char* name) { return window().findChild<bw::gui::TKOButton*>(name); }

  const bw::TMCCListData* listed(const std::string& imID) {
    const int i = packList()->IndexOfPackRow(imID);
    return i < 0 ? nullptr : packList()->PackRow(i);
  }

  // Picks the links as clicks in the catalog would, makes the pack and waits until it is
  // configured (or has failed).
  void createPack(const std::vector<std::string>& links, Probe& probe, int seconds) {
    click(button("btn_zhenhe"));
    for (const auto& l : links) main().selection().HandleLink(l);
    const auto shown = prompt_.texts();
    if (!shown.empty()) throw std::runtime_error("a pick was refused: " + shown.back());
    const std::string id = app_->context().currentPackId;
    probe.start();
    click(button("KOButton4"));
    const bool done = waitFor(
        [&] {
          const auto* r = listed(id);
          return r && (r->failed || (r->imStatus == 1 && !main().packs().isCreating()));
        },
        seconds);
    probe.stop();
    const auto* r = listed(id);
    if (!done || !r || r->failed)
      throw std::runtime_error("the pack did not finish: " + (r ? r->stateText + " " + r->progressText : "no row"));
  }

  // Scrolls the pack list down and up again, a step every 50 ms, while the tick goes on.
  void browseList(Probe& probe, int seconds) {
    click(button("btn_Mine"));
    QScrollBar* bar = packList()->verticalScrollBar();
    int step = std::max(1, bar->maximum() / 40), direction = 1;
    QTimer scroller;
    QObject::connect(&scroller, &QTimer::timeout, [&] {
      if (bar->value() >= bar->maximum()) direction = -1;
      if (bar->value() <= bar->minimum()) direction = 1;
      bar->setValue(bar->value() + direction * step);
    });
    probe.start();
    scroller.start(50);
    spin(seconds * 1000);
    probe.stop();
    if (main().packs().packRows().size() < 10) throw std::runtime_error("the library holds too few packs");
  }

  // The delete mode's button on the pack's row, as a player clicks it; yes to the question.
  void deletePack(const std::string& name, Probe& probe, int seconds) {
    click(button("btn_Mine"));
    std::string id;
    for (const auto& r : main().packs().packRows())
      if (r.imName == name) id = r.imID;
    if (id.empty()) throw std::runtime_error("no pack named " + name);
    const auto folder = main().packs().packFolderOf(name);
    click(button("btn_Delete"));
    auto* list = packList();
    const int i = list->IndexOfPackRow(id);
    list->scrollToItem(list->item(i));
    spin(100);
    const QRect area = list->PackRow(i)->imStatus != 0 ? List::kFirstButtonRect : List::kUnconfiguredDeleteRect;
    const QPoint at = list->labelRect(i).topLeft() + area.center();
    QTest::mouseMove(list->viewport(), at);
    // Done once the row is gone and the packs' folder holds what it held before but the pack,
    // whatever the removal does with the folder meanwhile (renamed aside, removed on a worker).
    auto others = entriesOf(folder.parent_path());
    others.erase(folder.filename().string());
    prompt_.answer(true);
    probe.start();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    const bool done = waitFor([&] { return !listed(id) && entriesOf(folder.parent_path()) == others; }, seconds);
    probe.stop();
    if (!done) throw std::runtime_error("the pack was not removed");
  }

 private:
  bw::ScriptedPrompt prompt_;
  QuietPlatform platform_;
  std::unique_ptr<bw::gui::DesktopApp> app_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication qapp(argc, argv);
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::cerr << "usage: bw-ui-latency download|unpack|list|delete ...\n";
    return 2;
  }
  const std::string scenario = args[0];
  Probe probe;
  std::unique_ptr<bwbench::StallStacks> stacks;
  const char* stacksFile = std::getenv("BW_PROBE_STACKS");
  if (stacksFile) {
    const char* ms = std::getenv("BW_PROBE_STACKS_MS");
    stacks = std::make_unique<bwbench::StallStacks>(std::chrono::milliseconds(ms ? std::atoi(ms) : 10));
    probe.sampleStacks(stacks.get());
  }
  try {
    Run run;
    spin(500);  // the window's first paint and start-up work are not measured
    if (scenario == "download" && args.size() == 4) {
      std::vector<std::string> links{args[1]};
      int n = 0;
      for (const auto& e : std::filesystem::directory_iterator(args[3])) {
        const std::string file = e.path().filename().string();
        if (file.rfind("benchmod", 0) != 0) continue;
        links.push_back(linkFor(args[2], "BENCHMOD" + std::to_string(n), "Bench Mod " + std::to_string(n), file));
        ++n;
      }
      run.createPack(links, probe, 600);
    } else if (scenario == "unpack" && args.size() == 3) {
      run.createPack({linkFor(args[1], "BENCHGAME", "Bench Game", args[2])}, probe, 600);
    } else if (scenario == "idle" && args.size() == 2) {
      probe.start();
      spin(std::stoi(args[1]) * 1000);
      probe.stop();
    } else if (scenario == "list" && args.size() == 2) {
      run.browseList(probe, std::stoi(args[1]));
    } else if (scenario == "delete" && args.size() == 2) {
      run.deletePack(args[1], probe, 600);
    } else {
      std::cerr << "bw-ui-latency: unknown scenario or wrong arguments\n";
      return 2;
    }
  } catch (const std::exception& e) {
    std::cerr << "bw-ui-latency " << scenario << ": " << e.what() << '\n';
    return 1;
  }
  if (stacks) stacks->write(stacksFile);
  const auto late = probe.samples();
  if (const char* file = std::getenv("BW_PROBE_SAMPLES")) {
    std::ofstream out(file);
    for (double v : late) out << v << '\n';
  }
  // Percentiles count firings, and a long stall is one firing: the time the window spent in
  // stalls over 50 ms says how much of the scenario a player saw it stuck.
  double stuck = 0;
  for (double v : late)
    if (v > 50) stuck += (v + kProbeMs) / 1000;
  nlohmann::json line{{"scenario", scenario},
                      {"max", late.empty() ? 0 : *std::max_element(late.begin(), late.end())},
                      {"p99", percentile(late, 0.99)},
                      {"p50", percentile(late, 0.50)},
                      {"samples", late.size()},
                      {"seconds", probe.wallSeconds()},
                      {"stuck", stuck}};
  std::cout << line.dump() << std::endl;
  return 0;
}
