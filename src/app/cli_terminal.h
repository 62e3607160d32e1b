#pragma once
// The terminal's side of blockwright-cli: messages and questions on the terminal, and the
// pack list and progress drawn as text.
#include <cstdio>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "core/common/user_prompt.h"
#include "core/workflow/main_view.h"

namespace bwcli {

class TerminalView;

class TerminalPrompt : public bw::UserPrompt {
 public:
  explicit TerminalPrompt(bool assumeYes) : assumeYes_(assumeYes) {}
  // Progress drawn by `view` is closed off before a message, so the two never share a line.
  void setView(TerminalView* view) { view_ = view; }
  bool show(const std::string& text, bw::PromptKind kind) override;
  int problems() const { return problems_; }
  const std::string& lastProblem() const { return lastProblem_; }

 private:
  bool assumeYes_;
  TerminalView* view_ = nullptr;
  int problems_ = 0;
  std::string lastProblem_;
};

// Draws the progress of the packs being built. On a terminal: one bar per pack and a line
// with the file being worked on, redrawn in place and cut to the terminal's width (a wrapped
// line could not be redrawn). Otherwise plain lines, one whenever a pack's state changes.
class TerminalView : public bw::MainView {
 public:
  TerminalView();
  // For tests: output to `out`, drawn as on a terminal of `columns` columns when `tty`.
  TerminalView(std::ostream& out, bool tty, int columns);
  void showPackList(const std::vector<bw::TMCCListData>& rows, bool, bool) override;
  void setText(const std::string& control, const std::string& text) override;
  void showImportList(const std::string& packName, const std::string& creatorName,
                      const std::vector<bw::TMCCollShowData>& rows) override;
  // Ends the progress block so that what follows starts on a line of its own.
  void finishLine();
  bool importListShown() const { return importShown_; }
  const std::string& importPackName() const { return importPack_; }

 private:
  void redraw();
  int columns() const;
  // The line of one pack with figures that are true and never run backwards.
  std::string packLine(const bw::TMCCListData& r, std::string& printKey);

  // What the terminal last showed of a pack.
  struct Shown {
    std::string phase;  // "download", "unpack", "failed"
    int percent = 0;
    int archive = 0;  // unpack: the archive being unpacked, from 1
    int lastUnpack = -1;
    std::string printed;  // without a terminal: the key of the last line printed
  };
  std::map<std::string, Shown> shown_;
  std::ostream* out_;
  int columns_ = 0;  // 0: ask the terminal
  bool tty_;
  std::vector<std::string> bars_;  // one per pack in progress
  std::string activity_;           // the file being downloaded or unpacked
  int drawnLines_ = 0;             // lines of the block now on the screen
  bool importShown_ = false;
  std::string importPack_;
};

std::string progressBar(int percent, int width = 24);
// `text` cut to at most `columns` terminal columns (CJK characters take two).
std::string fitColumns(const std::string& text, int columns);
// Terminal columns `text` takes.
int columnsOf(const std::string& text);
// One progress line in `columns`: the name, a bar, the percent, the state and the figures.
// When it does not fit the bar goes first, then the name is shortened: the percent and the
// figures are never cut.
std::string progressLine(const std::string& name, int percent, const std::string& state, const std::string& figures,
                         int columns);

}  // namespace bwcli
