#include "cli_terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "core/common/codec.h"

namespace bwcli {

namespace {

int terminalColumns() {
  struct winsize ws {};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

// Columns a code point takes: the CJK and full-width ranges two, everything else one.
int columnsOf(char32_t c) {
  bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
              (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
              (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

}  // namespace

bool TerminalPrompt::show(const std::string& text, bw::PromptKind kind) {
  if (view_) view_->finishLine();
  switch (kind) {
    case bw::PromptKind::Information: std::cout << bw::printableText(text, true) << '\n'; return true;
    case bw::PromptKind::Warning:
    case bw::PromptKind::Error:
      ++problems_;
      lastProblem_ = text;
      std::cout << std::flush;
      // Every box shown as a warning here stops the command: on the terminal it is an error.
      std::cerr << "error: " << bw::printableText(text, true) << '\n';
      return true;
    case bw::PromptKind::Question: break;
  }
  std::cout << bw::printableText(text, true) << " [y/N] " << std::flush;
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

std::string fitColumns(const std::string& text, int columns) {
  int used = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (i + len > text.size()) len = 1;
    char32_t c = len == 1 ? b : b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    int w = columnsOf(c);
    if (used + w > columns) return text.substr(0, i);
    used += w;
    i += len;
  }
  return text;
}

TerminalView::TerminalView() : tty_(::isatty(STDOUT_FILENO)) {}

void TerminalView::redraw() {
  if (!tty_ || bars_.empty()) return;
  std::vector<std::string> lines = bars_;
  if (!activity_.empty()) lines.push_back("  " + activity_);
  int columns = std::max(terminalColumns() - 1, 10);
  std::string out;
  if (drawnLines_ > 1) out += "\033[" + std::to_string(drawnLines_ - 1) + "A";
  out += "\r\033[J";
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + fitColumns(lines[i], columns);
  std::cout << out << std::flush;
  drawnLines_ = static_cast<int>(lines.size());
}

void TerminalView::showPackList(const std::vector<bw::TMCCListData>& rows, bool, bool) {
  std::vector<std::string> bars;
  for (const auto& r : rows) {
    if (r.imStatus != 0 || r.stateText.empty() || r.stateText == "- / -") continue;
    int percent = std::clamp(static_cast<int>(r.progress), 0, 100);
    std::string line = bw::printableText(r.imName) + " " + progressBar(percent) + " " + std::to_string(percent) +
                       "%  " + r.stateText + (r.progressText.empty() ? "" : "  " + r.progressText);
    if (!tty_ && lastState_[r.imID] != r.stateText) {
      // Without a terminal only the changes of state are worth a line each.
      lastState_[r.imID] = r.stateText;
      std::cout << line << '\n' << std::flush;
    }
    bars.push_back(std::move(line));
  }
  // A list just loaded again shows no progress yet: keep what is on the screen until it does.
  if (bars.empty()) return;
  bars_ = std::move(bars);
  redraw();
}

void TerminalView::setText(const std::string& control, const std::string& text) {
  // The file being downloaded or unpacked, shown under the bars.
  if (control != "Label2" || text == activity_) return;
  activity_ = bw::printableText(text);
  redraw();
}

void TerminalView::showImportList(const std::string& packName, const std::string& creatorName,
                                  const std::vector<bw::TMCCollShowData>& rows) {
  finishLine();
  importShown_ = true;
  importPack_ = packName;
  std::cout << "Shared pack \"" << bw::printableText(packName) << "\" by " << bw::printableText(creatorName) << '\n';
  for (const auto& r : rows) {
    if (r.rowKind == 1)
      std::cout << "  " << r.typeName << '\n';
    else
      std::cout << "    " << bw::printableText(r.viewName)
                << (r.version.empty() ? "" : "  " + bw::printableText(r.version)) << "  "
                << bw::printableText(r.sizeLabel) << '\n';
  }
}

void TerminalView::finishLine() {
  if (drawnLines_ > 0) std::cout << '\n' << std::flush;
  drawnLines_ = 0;
  bars_.clear();
  activity_.clear();
}

}  // namespace bwcli
