/*
 * Holds the terminal commands, each taking the arguments after the command name and the --yes flag
 * and returning an exit code. Each builds a Session, opens it with only what it needs (the
 * download location, the core, the pack list), then drives the same presenters and pack list the
 * desktop program uses. Commands that start downloads set workStarted first, then wait in
 * Session::runUntil until a condition holds, a problem is reported through the prompt, or the
 * timeout passes, where a timeout of 0 means no limit. findCommand looks a handler up by exact
 * name in a fixed table.
 */
#include "cli_commands.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>
#include <unordered_set>

#include "cli_session.h"
#include "core/common/codec.h"
#include "core/store/download_records.h"
#include "core/workflow/settings_presenter.h"

namespace bwcli {

namespace {

using Args = std::vector<std::string>;

// How much of a link given on the command line is echoed back in a refusal.
constexpr std::size_t kMaxShownLink = 200;

// Returns kExitUsage so that a caller can refuse its arguments with a single `return usage(...)`.
int usage(const char* text) {
  std::cerr << "usage: blockwright-cli " << text << '\n';
  return kExitUsage;
}

// Pulls "--timeout S" out of the arguments; -1 when its value is not a number.
long takeTimeout(Args& args) {
  // Only the first "--timeout" counts; both it and its value are removed so the rest can be read
  // as links. Example: {"--timeout","30","L"} gives 30 and leaves {"L"}; "3x", a negative value or
  // a missing value give -1; no option gives 0, which runUntil treats as no limit.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--timeout") continue;
    if (i + 1 >= args.size()) return -1;
    char* end = nullptr;
    long v = std::strtol(args[i + 1].c_str(), &end, 10);
    if (*end != '\0' || v < 0) return -1;
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    return v;
  }
  return 0;
}

// Opens no core and does not require a location, so it works before any download location is
// chosen.
int cmdPaths(const Args& args, bool) {
  if (!args.empty()) return usage("paths");
  Session s(false);
  s.open(false, false);
  auto& ctx = s.ctx;
  auto show = [](const char* name, const std::string& value) {
    // Labels are padded to 16 columns; the longest here, "download root", has 13 characters and
    // gets three spaces.
    std::cout << "  " << name << std::string(16 - std::strlen(name), ' ') << (value.empty() ? "(not set)" : value)
              << '\n';
  };
  std::cout << "Folders\n";
  show("program", ctx.exeDir.string());
  show("data", ctx.dataDir.string());
  show("config", ctx.configPath().string());
  show("database", ctx.databasePath().string());
  show("packs", ctx.packsRoot.string());
  show("resources", ctx.resourcesDir.string());
  std::cout << "Settings\n";
  show("version", ctx.appVersion);
  // The packs folder sits inside the download root, so its parent is shown, but only when a
  // location was loaded.
  show("download root", s.hasLocation ? ctx.packsRoot.parent_path().string() : std::string());
  show("user", ctx.tempUserName);
  show("area", std::to_string(ctx.areaId));
  show("new user", std::to_string(ctx.isNewUser));
  std::cout << "Servers"
            << (ctx.servers.source.empty() ? " (built-in defaults)" : " (" + ctx.servers.source.string() + ")") << '\n';
  show("catalog", ctx.servers.catalogUrl);
  show("interface", ctx.servers.interfaceUrl);
  show("login", ctx.servers.loginUrl);
  show("report", ctx.servers.reportUrl);
  show("java", ctx.servers.javaUrl);
  return kExitOk;
}

int cmdLocation(const Args& args, bool yes) {
  if (args.size() > 1) return usage("location [PATH]");
  Session s(yes);
  s.open(false, false);
  bw::SettingsPresenter settings(s.ctx, s.prompt, *s.platform, nullptr);
  if (args.size() == 1) {
    // Taken before chooseLocation changes the configuration, so the old packs folder can be
    // compared with the new one.
    std::filesystem::path before = s.hasLocation ? s.ctx.packsRoot : std::filesystem::path();
    if (!settings.chooseLocation(args[0])) return kExitFailed;
    // Applies the value the presenter stored in the configuration, not the raw argument, so
    // packsRoot follows what was actually saved.
    if (!bw::applyDownloadLocation(s.ctx, s.ctx.configIni->readString("MAIN", "DOWNDRIVE"))) {
      std::cerr << "blockwright-cli: the packs folder cannot be made under " << args[0] << '\n';
      return kExitFailed;
    }
    std::cout << "download location: " << s.ctx.configIni->readString("MAIN", "DOWNDRIVE")
              << "\npacks in: " << s.ctx.packsRoot.string() << '\n';
    // Nothing is moved: packs made before stay where they are and are no longer found.
    std::error_code ec;
    if (!before.empty() && before != s.ctx.packsRoot && std::filesystem::exists(before, ec))
      std::cout << "note: the packs and downloads made so far stay in " << before.string()
                << "; choose that location again to use them\n";
    return kExitOk;
  }
  // Fills the offered items and the selected index as the dialog does when it opens.
  settings.FormCreate();
  std::cout << "Offered download locations:\n";
  for (std::size_t i = 0; i < settings.items().size(); ++i)
    std::cout << (static_cast<int>(i) == settings.selectedIndex() ? "* " : "  ") << settings.items()[i].text << '\n';
  std::string chosen = s.ctx.configIni->readString("MAIN", "DOWNDRIVE");
  std::cout << "Chosen: " << (chosen.empty() ? "(none)" : chosen) << '\n';
  return kExitOk;
}

int cmdList(const Args& args, bool) {
  if (!args.empty()) return usage("list");
  Session s(false);
  if (!s.open(true, true)) return kExitFailed;
  const auto& rows = s.core->main().packs().packRows();
  if (rows.empty()) {
    std::cout << "No packs yet. Make one with `blockwright-cli create LINK...` or `blockwright-cli import CODE`.\n";
    return kExitOk;
  }
  // The packs' folders, listed once: asking for each pack's folder on its own cost a call into
  // the file system per pack. A pack's folder is one name in the packs' folder.
  std::unordered_set<std::string> folders;
  std::error_code ec;
  // A directory error stops the listing early; packs whose folders were not reached then show as
  // missing.
  for (std::filesystem::directory_iterator it(s.ctx.packsRoot, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (it->is_directory(typeError)) folders.insert(it->path().filename().string());
  }
  // Written at once: a thousand rows written piece by piece spent more in the stream than here.
  std::ostringstream out;
  for (const auto& r : rows) {
    int enabled = 0;
    // Counts resources with resStatus 1, so a pack with 3 of its 5 resources enabled shows "3/5".
    for (const auto& m : r.resources) enabled += m.resStatus == 1;
    out << bw::printableText(r.imName) << '\n'
        << "    "
        << (r.imStatus != 1                 ? "not configured yet"
            : folders.contains(r.imName) ? "configured"
                                         : "missing (no folder in " + bw::printableText(s.ctx.packsRoot.string()) + ")")
        << "   created " << r.inTime << "   last run " << (r.dbgTime.empty() ? "未调试" : r.dbgTime)
        << "   resources " << enabled << "/" << r.resources.size()
        << (r.invode.empty() ? "" : "   code " + r.invode) << (r.server == 1 ? "   server pack" : "") << '\n';
  }
  std::cout << out.str();
  return kExitOk;
}

// Waits until the pack `imID` is configured; false when it failed or was never recorded.
bool waitConfigured(Session& s, const std::string& imID, long timeout) {
  auto& main = s.core->main();
  // The row must exist before waiting; otherwise the condition below could never become true.
  if (!main.packs().FindPackRow(imID)) {
    std::cerr << "blockwright-cli: the pack was not recorded (see error_log.txt in the data folder)\n";
    return false;
  }
  bool stopped = false;
  bool done = s.runUntil(
      [&] {
        // A download the queue gave up on: the pack cannot be finished in this run.
        if (s.reportStoppedDownloads(imID)) return stopped = true;
        auto* row = main.packs().FindPackRow(imID);
        // Configured alone is not enough: creation must also have finished.
        return row && row->imStatus == 1 && !main.packs().isCreating();
      },
      std::chrono::seconds(timeout));
  if (stopped)
    std::cerr << "blockwright-cli: the pack stays recorded, unfinished; `blockwright-cli resume` tries again\n";
  // A stopped download ends runUntil with true, so done alone does not mean success.
  return done && !stopped;
}

std::size_t selectedCount(bw::AppContext& ctx) {
  // The selected resources are read under listsMutex, the same lock the session takes to read the
  // download list.
  bw::MutexLock lock(ctx.listsMutex);
  return ctx.selectedResources.size();
}

int cmdCreate(const Args& argsIn, bool yes) {
  Args args = argsIn;
  // The timeout is removed first so that "--timeout" and its value are not taken as links.
  long timeout = takeTimeout(args);
  Args links;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--link") {
      if (i + 1 >= args.size()) return usage("create [--timeout S] LINK...");
      // "--link" takes the next argument as a link whatever it looks like.
      links.push_back(args[++i]);
    } else {
      links.push_back(args[i]);
    }
  }
  if (links.empty() || timeout < 0) return usage("create [--timeout S] LINK...");
  Session s(yes);
  // The pack list is not loaded here; rows are looked up by id once the pack is recorded.
  if (!s.open(true, true, false)) return kExitFailed;
  s.startServices();
  auto& main = s.core->main();
  main.navigation().btn_MineClick(bw::NavButton::btn_zhenhe);  // a new pack id, as the catalog page starts one
  for (const auto& link : links) {
    // A prefix test: rfind from position 0 matches only at the start.
    if (link.rfind("bwpk://down=", 0) != 0) {
      std::cerr << "blockwright-cli: not a catalog link: " << bw::printableText(bw::shortenedText(link, kMaxShownLink))
                << '\n';
      return kExitUsage;
    }
    // A link counts as accepted only when no new problem was prompted and the selection grew; if
    // it held 2 before HandleLink and still holds 2, the record was not read.
    std::size_t before = selectedCount(s.ctx);
    int problems = s.prompt.problems();
    main.selection().HandleLink(link);
    if (s.prompt.problems() > problems) return kExitFailed;
    if (selectedCount(s.ctx) == before) {
      std::cerr << "blockwright-cli: the link's resource record could not be read: "
                << bw::printableText(bw::shortenedText(link, kMaxShownLink)) << '\n';
      return kExitFailed;
    }
  }
  // Read before KOButton4Click, while currentPackId still names the pack being made.
  std::string id = s.ctx.currentPackId;
  main.selection().KOButton4Click();
  // From here Ctrl-C's message points to `resume`, since work is recorded.
  workStarted = 1;
  // downloadsBlocked reports a queued entry with no engine task, which would otherwise keep the
  // wait going for ever.
  if (s.prompt.problems() > 0 || s.downloadsBlocked()) return kExitFailed;
  bool ok = waitConfigured(s, id, timeout);
  if (!ok) return kExitFailed;
  auto* row = main.packs().FindPackRow(id);
  // The row exists here: the wait could only succeed with FindPackRow returning it.
  std::cout << "pack \"" << row->imName << "\" is ready in " << main.packs().packFolderOf(row->imName).string() << '\n';
  return kExitOk;
}

int cmdImport(const Args& argsIn, bool yes) {
  Args args = argsIn;
  long timeout = takeTimeout(args);
  if (args.size() != 1 || timeout < 0) return usage("import [--timeout S] CODE");
  Session s(yes);
  if (!s.open(true, true)) return kExitFailed;
  s.startServices();
  auto& main = s.core->main();
  s.core->startImport(args[0]);
  // The same timeout applies to this wait and again to waitConfigured, so the whole run may last
  // up to twice as long.
  if (!s.runUntil([&] { return s.view.importListShown(); }, std::chrono::seconds(timeout))) return kExitFailed;
  // The prompt was built with the --yes flag, which decides how this question is answered without
  // the terminal.
  if (!s.prompt.show("Make the pack \"" + s.view.importPackName() + "\" from these resources?",
                     bw::PromptKind::Question)) {
    s.core->cancelImport();
    std::cout << "nothing made\n";
    return kExitFailed;
  }
  s.core->confirmImport();
  workStarted = 1;
  if (s.prompt.problems() > 0 || s.downloadsBlocked()) return kExitFailed;
  std::string id = s.ctx.currentPackId;
  bool ok = waitConfigured(s, id, timeout);
  if (!ok) return kExitFailed;
  auto* row = main.packs().FindPackRow(id);
  std::cout << "pack \"" << row->imName << "\" is ready in " << main.packs().packFolderOf(row->imName).string() << '\n';
  return kExitOk;
}

int cmdRun(const Args& args, bool yes) {
  if (args.size() != 1) return usage("run NAME");
  Session s(yes);
  if (!s.open(true, true)) return kExitFailed;
  int i = s.packIndexByName(args[0]);
  if (i < 0) return kExitFailed;
  // The index from packIndexByName addresses packRows directly, the same index the pack list's row
  // buttons use.
  if (s.core->main().packs().packRows()[static_cast<std::size_t>(i)].imStatus != 1) {
    std::cerr << "blockwright-cli: \"" << args[0] << "\" is not configured yet (see `blockwright-cli resume`)\n";
    return kExitFailed;
  }
  s.core->main().packs().MCCollectionList1ButtonClick(i, bw::kRowRun);
  // Whatever the row action reported through the session decides the exit code.
  if (s.exitCode() == kExitOk) std::cout << "started the game of \"" << args[0] << "\"\n";
  return s.exitCode();
}

int cmdRename(const Args& args, bool yes) {
  if (args.size() != 2) return usage("rename OLD NEW");
  Session s(yes);
  if (!s.open(true, true)) return kExitFailed;
  int i = s.packIndexByName(args[0]);
  if (i < 0) return kExitFailed;
  // A copy, not a reference into packRows, so imID and imName are fixed before the rename.
  const auto row = s.core->main().packs().packRows()[static_cast<std::size_t>(i)];
  if (row.imStatus != 1) {
    std::cerr << "blockwright-cli: \"" << args[0] << "\" is not configured yet (see `blockwright-cli resume`)\n";
    return kExitFailed;
  }
  bw::RenamePresenter rename(s.ctx, s.prompt, s.platform.get(), s.core->store(), row.imID, row.imName);
  if (!rename.btn_okClick(args[1])) return kExitFailed;
  // The box keeps 64 characters and a folder name cannot hold every character: say what it became.
  std::string stored = s.core->store().packNameOf(row.imID);
  // The stored name is read back and compared with what was asked; the name is printed only when
  // they differ.
  if (stored != args[1]) std::cout << "the pack is now named \"" << stored << "\"\n";
  return kExitOk;
}

// How long a command may run before it shows its progress. BLOCKWRIGHT_PROGRESS_AFTER_MS
// changes it, so that tests can see the progress of a short run.
std::chrono::milliseconds progressQuietPeriod() {
  // A value that is not a plain non-negative number falls back to one second; "0" shows progress
  // from the first update.
  if (const char* v = std::getenv("BLOCKWRIGHT_PROGRESS_AFTER_MS"); v && *v) {
    char* end = nullptr;
    long ms = std::strtol(v, &end, 10);
    if (*end == '\0' && ms >= 0) return std::chrono::milliseconds(ms);
  }
  return std::chrono::seconds(1);
}

int cmdDelete(const Args& args, bool yes) {
  if (args.size() != 1) return usage("delete NAME");
  Session s(yes);
  if (!s.open(true, true)) return kExitFailed;
  int i = s.packIndexByName(args[0]);
  if (i < 0) return kExitFailed;
  // The engine removes the partial downloads of an unfinished pack.
  s.core->loadDownloadEngine();
  auto& main = s.core->main();
  std::size_t before = main.packs().packRows().size();
  // The folder goes on a worker; a big one takes a while, and a terminal that stays silent
  // for long looks stuck, so anything over a moment says how far it got.
  auto& deletions = s.core->deletions();
  const auto started = std::chrono::steady_clock::now();
  const auto quietFor = progressQuietPeriod();
  // On a terminal each update overwrites one line ("\r" then clear to end); otherwise each update
  // is its own line so logs stay readable.
  const bool tty = ::isatty(STDOUT_FILENO);
  bool shown = false;
  bool removed = true;
  // Both callbacks capture locals by reference; the wait below keeps this function alive until the
  // removal worker is idle.
  deletions.onProgress = [&](std::uint64_t entries) {
    if (std::chrono::steady_clock::now() - started < quietFor) return;
    std::cout << (tty ? "\r\033[K" : "") << "removing \"" << bw::printableText(args[0]) << "\": " << entries << " files"
              << (tty ? "" : "\n") << std::flush;
    shown = true;
  };
  deletions.onDone = [&](const bw::TreeRemoval& result) {
    if (!result.ok) {
      removed = false;
      std::cerr << "blockwright-cli: not everything in the pack folder could be removed: "
                << bw::printableText(result.error) << '\n';
    }
  };
  // The row action asks first; a refusal leaves the row count unchanged, which is reported as
  // nothing deleted.
  main.packs().MCCollectionList1ButtonClick(i, bw::kRowDelete);
  if (main.packs().packRows().size() == before) {
    std::cout << "nothing deleted\n";
    return kExitFailed;
  }
  // A timeout of 0 waits without limit for the folder removal to finish.
  s.runUntil([&] { return deletions.idle(); }, std::chrono::seconds(0));
  // Ends the overwritten progress line so the next message starts on its own line.
  if (shown && tty) std::cout << '\n';
  std::cout << "deleted \"" << args[0] << "\"\n";
  // A partial removal fails the command even though the pack's row is gone.
  return removed ? s.exitCode() : kExitFailed;
}

int cmdResume(const Args& argsIn, bool yes) {
  Args args = argsIn;
  long timeout = takeTimeout(args);
  if (!args.empty() || timeout < 0) return usage("resume [--timeout S]");
  Session s(yes);
  if (!s.open(true, true)) return kExitFailed;
  s.startServices();
  auto& main = s.core->main();
  // Without the engine, only downloads whose files already exist in the resources folder can
  // finish; a read failure of the queue counts as an empty queue.
  if (!s.engineLoaded) {
    // Files already in the resources folder need no engine; anything else would wait for ever.
    int missing = 0;
    auto queued = bw::queuedDownloads(s.core->db());
    if (!queued) std::cerr << "blockwright-cli: the download queue cannot be read: " << queued.error().message << "\n";
    for (const auto& row : queued.value_or({})) {
      std::error_code ec;
      missing += !std::filesystem::is_regular_file(s.ctx.resourcesDir / row.fileName, ec);
    }
    if (missing > 0) {
      std::cerr << "blockwright-cli: " << missing
                << " download(s) are waiting, but the download engine (xldl.so) could not be loaded\n";
      return kExitFailed;
    }
  }
  workStarted = 1;
  main.navigation().Timer1Timer();
  bool stuck = false;
  bool ok = s.runUntil(
      [&] {
        // An empty id reports every newly stopped download; the result is not needed here.
        s.reportStoppedDownloads("");
        // Not done while a pack is being created or an extraction still runs.
        if (main.packs().isCreating() || s.core->extractRuns().running() > 0) return false;
        bool queueEmpty;
        {
          bw::MutexLock lock(s.ctx.listsMutex);
          queueEmpty = s.ctx.downloadList.empty();
        }
        // Done when every pack is configured, or when what is left waits only for
        // downloads the queue has stopped.
        std::set<std::string> stoppedPacks;
        for (const auto& d : s.core->queue().stoppedDownloads()) stoppedPacks.insert(d.imID);
        // Example: pack A has imStatus 0, the download list is empty and one of A's downloads is
        // stopped: A is stuck and does not hold the wait; if the list still has entries, or A has
        // no stopped download, the wait goes on.
        for (const auto& r : main.packs().packRows()) {
          if (r.imStatus != 0) continue;
          if (!queueEmpty || !stoppedPacks.count(r.imID)) return false;
          stuck = true;
        }
        return true;
      },
      std::chrono::seconds(timeout));
  // Finishing with packs still unconfigured is reported as a failure.
  if (ok && stuck) {
    std::cerr << "blockwright-cli: some packs stay unfinished; `blockwright-cli resume` tries again\n";
    return kExitFailed;
  }
  if (ok) std::cout << "every pack is configured\n";
  return ok ? kExitOk : kExitFailed;
}

// Names are matched exactly, so each name must appear once; findCommand returns the first match.
const Command kCommands[] = {
    {"paths", cmdPaths}, {"location", cmdLocation}, {"list", cmdList},     {"create", cmdCreate}, {"import", cmdImport},
    {"run", cmdRun},     {"rename", cmdRename},     {"delete", cmdDelete}, {"resume", cmdResume},
};

}  // namespace

// The pointer refers to the static table and stays valid for the whole run; an unknown name gives
// null.
const Command* findCommand(const std::string& name) {
  for (const auto& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

}  // namespace bwcli
