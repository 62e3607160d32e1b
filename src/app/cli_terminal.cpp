#include "cli_terminal.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>

namespace bwcli {

bool TerminalPrompt::show(const std::string& text, bw::PromptKind kind) {
  switch (kind) {
    case bw::PromptKind::Information: std::cout << text << '\n'; return true;
    case bw::PromptKind::Warning:
    case bw::PromptKind::Error:
      ++problems_;
      lastProblem_ = text;
      std::cerr << (kind == bw::PromptKind::Error ? "error: " : "warning: ") << text << '\n';
      return true;
    case bw::PromptKind::Question: break;
  }
  std::cout << text << " [y/N] " << std::flush;
  if (assumeYes_) {
    std::cout << "y (--yes)\n";
    return true;
  }
  if (!::isatty(STDIN_FILENO)) {
    std::cout << "n (no terminal to ask; use --yes)\n";
    return false;
  }
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

std::string progressBar(int percent, int width) {
  percent = std::clamp(percent, 0, 100);
  int filled = percent * width / 100;
  return "[" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(width - filled), '.') + "]";
}

TerminalView::TerminalView() : tty_(::isatty(STDOUT_FILENO)) {}

void TerminalView::draw(const std::string& name, int percent, const std::string& state, const std::string& detail) {
  std::string line = name + " " + progressBar(percent) + " " + std::to_string(std::clamp(percent, 0, 100)) + "%  " +
                     state + (detail.empty() ? "" : "  " + detail);
  std::string key = name + "|" + state;
  if (tty_) {
    std::cout << "\r\033[K" << line << std::flush;
    lineOpen_ = true;
  } else if (lastShown_[name] != key) {
    // Without a terminal only the changes of state are worth a line each.
    lastShown_[name] = key;
    std::cout << line << '\n' << std::flush;
  }
}

void TerminalView::showPackList(const std::vector<bw::TMCCListData>& rows, bool, bool) {
  for (const auto& r : rows) {
    if (r.imStatus != 0 || r.stateText.empty() || r.stateText == "- / -") continue;
    draw(r.imName, r.progress, r.stateText, r.progressText);
  }
}

void TerminalView::setText(const std::string& control, const std::string& text) {
  // The editor's progress line while a pack is configured again.
  if (control == "Label2" && !text.empty()) {
    if (lastShown_["Label2"] == text) return;
    lastShown_["Label2"] = text;
    if (tty_) {
      std::cout << "\r\033[K" << text << std::flush;
      lineOpen_ = true;
    } else {
      std::cout << text << '\n';
    }
  }
}

void TerminalView::showImportList(const std::string& packName, const std::string& creatorName,
                                  const std::vector<bw::TMCCollShowData>& rows) {
  finishLine();
  importShown_ = true;
  importPack_ = packName;
  std::cout << "Shared pack \"" << packName << "\" by " << creatorName << '\n';
  for (const auto& r : rows) {
    if (r.rowKind == 1)
      std::cout << "  " << r.typeName << '\n';
    else
      std::cout << "    " << r.viewName << (r.version.empty() ? "" : "  " + r.version) << "  " << r.sizeLabel << '\n';
  }
}

void TerminalView::finishLine() {
  if (lineOpen_) std::cout << '\n';
  lineOpen_ = false;
}

}  // namespace bwcli
