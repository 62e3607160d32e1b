#pragma once
// The terminal's side of blockwright-cli: messages and questions on the terminal, and the
// pack list and progress drawn as text.
#include <cstdio>
#include <map>
#include <string>

#include "core/common/user_prompt.h"
#include "core/workflow/main_view.h"

namespace bwcli {

class TerminalPrompt : public bw::UserPrompt {
 public:
  explicit TerminalPrompt(bool assumeYes) : assumeYes_(assumeYes) {}
  bool show(const std::string& text, bw::PromptKind kind) override;
  int problems() const { return problems_; }
  const std::string& lastProblem() const { return lastProblem_; }

 private:
  bool assumeYes_;
  int problems_ = 0;
  std::string lastProblem_;
};

// Draws the progress of the packs being built: one bar per pack on a terminal, updated in
// place; plain lines when the output is not a terminal (only when the state changes).
class TerminalView : public bw::MainView {
 public:
  TerminalView();
  void showPackList(const std::vector<bw::TMCCListData>& rows, bool, bool) override;
  void setText(const std::string& control, const std::string& text) override;
  void showImportList(const std::string& packName, const std::string& creatorName,
                      const std::vector<bw::TMCCollShowData>& rows) override;
  // Ends a line left open by a bar.
  void finishLine();
  bool importListShown() const { return importShown_; }
  const std::string& importPackName() const { return importPack_; }

 private:
  void draw(const std::string& name, int percent, const std::string& state, const std::string& detail);
  bool tty_;
  bool lineOpen_ = false;
  bool importShown_ = false;
  std::string importPack_;
  std::map<std::string, std::string> lastShown_;
};

std::string progressBar(int percent, int width = 24);

}  // namespace bwcli
