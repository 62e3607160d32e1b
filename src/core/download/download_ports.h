#pragma once
// What the download queue needs from the rest of the program, as small interfaces handed to
// its constructor: the main window's view (pack rows, captions, taskbar), the pack workflow,
// the extraction run and the Java installer. The desktop program implements them in its main
// window; the terminal front end and the tests bring their own.
#include <string>
#include <vector>

#include "core/common/records.h"
#include "core/common/result.h"

namespace bw {

// The main window as the queue sees it. Called on the UI thread only.
class DownloadView {
 public:
  virtual ~DownloadView() = default;
  // The pack list's row of a pack key, or null when the list shows no such pack.
  virtual TMCCListData* FindPackRow(const std::string& imID) = 0;
  // Every row of the pack list, in list order.
  virtual std::vector<TMCCListData*> packRows() = 0;
  // The pack rows' progress, stateText or progressText changed: repaint the list.
  virtual void repaintPackList() = 0;
  // Caption of the panel pl_Java (the Java runtime download).
  virtual void setJavaCaption(const std::string& text) = 0;
  // Caption of the label Label2 (the pack being configured).
  virtual void setLabel2(const std::string& text) = 0;
  // Taskbar progress, 0..100.
  virtual void setTaskbarProgress(int percent) = 0;
  // The main window's isCreating flag: set while a resource is downloading.
  virtual void setCreating(bool creating) = 0;
  // A pack's download stopped for good: the pack cannot become ready without a retry.
  virtual void packFinished(const std::string& /*imID*/, bool /*ready*/) {}
};

// The pack workflow and the reports, as far as the queue calls them.
class DownloadHost {
 public:
  virtual ~DownloadHost() = default;
  // Reloads ctx.knownResources from the database.
  virtual void LoadKnownResources() = 0;
  // Puts a table the status poller read on its own thread (after recording the completions
  // of its pass) in place of ctx.knownResources, by the rules of LoadKnownResources: the UI
  // thread gets the reload without running the statement.
  virtual void applyKnownResources(Result<ResInfoList> known) = 0;
  // Report kind 2: a download of that resource starts.
  virtual void reportDownloadStarted(const std::string& resID) = 0;
  // True while a pack is being configured again (the resource editor).
  virtual bool isReconfiguring() const = 0;
  // The downloads of pack `imID` were given up on (its row says why, `reason` in the
  // player's words); nothing of that pack is left in the queue.
  virtual void downloadsStopped(const std::string& imID, const std::string& reason) {
    (void)imID;
    (void)reason;
  }
};

// Starts an extraction run for a pack row, with the main window as the receiver of its
// progress. Called on the UI thread; the run goes on in its own thread.
class ExtractionStarter {
 public:
  virtual ~ExtractionStarter() = default;
  virtual void startExtraction(TMCCListData& packRow) = 0;
};

// Starts the Java runtime installer that the queue has just downloaded (`resName` in the
// resources folder). Called on the UI thread.
class JavaInstallerStarter {
 public:
  virtual ~JavaInstallerStarter() = default;
  virtual void StartJavaInstaller(const std::string& resName) = 0;
};

}  // namespace bw
