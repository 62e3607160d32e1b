#include "cli_terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "core/common/codec.h"

namespace bwcli {

namespace {

// How much of one message is shown; the rest of a long one is only counted.
constexpr std::size_t kMaxShownMessage = 400;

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

bool TerminalPrompt::show(const std::string& fullText, bw::PromptKind kind) {
  if (view_) view_->finishLine();
  // Messages quote names and links as a page gave them.
  const std::string text = bw::shortenedText(fullText, kMaxShownMessage);
  switch (kind) {
    case bw::PromptKind::Information: std::cout << bw::printableText(text, true) << '\n'; return true;
    case bw::PromptKind::Warning:
    case bw::PromptKind::Error:
      ++problems_;
      lastProblem_ = fullText;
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

namespace {

// Calls `each(codePoint, byteOffset, byteLength)` for the characters of UTF-8 text.
template <typename F>
void forEachChar(const std::string& text, F each) {
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (i + len > text.size()) len = 1;
    char32_t c = len == 1 ? b : b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (!each(c, i, len)) return;
    i += len;
  }
}

}  // namespace

std::string fitColumns(const std::string& text, int columns) {
  int used = 0;
  std::size_t end = text.size();
  forEachChar(text, [&](char32_t c, std::size_t at, std::size_t) {
    int w = columnsOf(c);
    if (used + w > columns) {
      end = at;
      return false;
    }
    used += w;
    return true;
  });
  return text.substr(0, end);
}

int columnsOf(const std::string& text) {
  int used = 0;
  forEachChar(text, [&](char32_t c, std::size_t, std::size_t) {
    used += columnsOf(c);
    return true;
  });
  return used;
}

std::string progressLine(const std::string& name, int percent, const std::string& state, const std::string& figures,
                         int columns) {
  percent = std::clamp(percent, 0, 100);
  std::string pct = std::to_string(percent) + "%";
  pct.insert(0, 4 - pct.size(), ' ');
  const std::string tail = pct + "  " + state + (figures.empty() ? "" : "  " + figures);
  std::string line = name + " " + progressBar(percent) + " " + tail;
  if (columnsOf(line) <= columns) return line;
  line = name + " " + tail;
  if (columnsOf(line) <= columns) return line;
  const int room = columns - columnsOf(tail) - 1;
  if (room >= 4) return fitColumns(name, room - 1) + "~ " + tail;
  return fitColumns(tail, columns);
}

TerminalView::TerminalView() : out_(&std::cout), tty_(::isatty(STDOUT_FILENO)) {}

TerminalView::TerminalView(std::ostream& out, bool tty, int columns) : out_(&out), columns_(columns), tty_(tty) {}

int TerminalView::columns() const { return columns_ > 0 ? columns_ : std::max(terminalColumns() - 1, 10); }

void TerminalView::redraw() {
  if (!tty_ || bars_.empty()) return;
  std::vector<std::string> lines = bars_;
  if (!activity_.empty()) lines.push_back("  " + fitColumns(activity_, columns() - 2));
  std::string out;
  if (drawnLines_ > 1) out += "\033[" + std::to_string(drawnLines_ - 1) + "A";
  out += "\r\033[J";
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  *out_ << out << std::flush;
  drawnLines_ = static_cast<int>(lines.size());
}

std::string TerminalView::packLine(const bw::TMCCListData& r, std::string& printKey) {
  Shown& s = shown_[r.imID];
  const std::string phase = r.stateText == "解压中" ? "unpack" : r.stateText == "下载失败" ? "failed" : "download";
  if (phase != s.phase && phase != "failed") {
    s.percent = 0;
    s.archive = 0;
    s.lastUnpack = -1;
  }
  s.phase = phase;
  const int given = std::clamp(static_cast<int>(r.progress), 0, 100);
  std::string state = r.stateText, figures = r.progressText;
  if (phase == "download") {
    // "done/started个" with every download done is the whole of it, whatever the bytes of
    // the last tick said.
    int done = 0, started = 0;
    if (std::sscanf(r.stateText.c_str(), "%d/%d", &done, &started) == 2 && started > 0 && done >= started) {
      s.percent = 100;
      if (auto slash = figures.find('/'); slash != std::string::npos)
        figures = figures.substr(slash + 1) + "/" + figures.substr(slash + 1);
    }
    // A download begun again from zero does not take the pack's progress back.
    s.percent = std::max(s.percent, given);
    printKey = phase + r.stateText;
  } else if (phase == "unpack") {
    // Each archive reports its own 0..100: the line says which archive it is.
    if (given < s.lastUnpack || s.archive == 0) ++s.archive;
    s.lastUnpack = given;
    s.percent = given;
    state = "解压中 #" + std::to_string(s.archive);
    figures.clear();
    printKey = phase + std::to_string(s.archive) + (given == 100 ? "done" : "");
  } else {
    printKey = phase + figures;
  }
  return progressLine(bw::printableText(r.imName), s.percent, bw::printableText(state), bw::printableText(figures),
                      tty_ ? columns() : 1 << 20);
}

void TerminalView::showPackList(const std::vector<bw::TMCCListData>& rows, bool, bool) {
  std::vector<std::string> bars;
  for (const auto& r : rows) {
    if (r.imStatus != 0 || r.stateText.empty() || r.stateText == "- / -") continue;
    std::string key;
    std::string line = packLine(r, key);
    if (!tty_ && shown_[r.imID].printed != key) {
      // Without a terminal only the steps are worth a line each.
      shown_[r.imID].printed = key;
      *out_ << line << '\n' << std::flush;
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
  *out_ << "Shared pack \"" << bw::printableText(packName) << "\" by " << bw::printableText(creatorName) << '\n';
  for (const auto& r : rows) {
    if (r.rowKind == 1)
      *out_ << "  " << r.typeName << '\n';
    else
      *out_ << "    " << bw::printableText(r.viewName) << (r.version.empty() ? "" : "  " + bw::printableText(r.version))
            << "  " << bw::printableText(r.sizeLabel) << '\n';
  }
}

void TerminalView::finishLine() {
  if (drawnLines_ > 0) *out_ << '\n' << std::flush;
  drawnLines_ = 0;
  bars_.clear();
  activity_.clear();
}

}  // namespace bwcli
