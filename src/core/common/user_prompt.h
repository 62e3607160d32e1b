#pragma once
// The one seam through which the core shows a message or asks a question. The desktop
// program shows its own message box; the terminal front end prints and reads a line; tests
// script the answers.
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace bw {

enum class PromptKind : int { Information = 0, Warning = 1, Error = 2, Question = 3 };

class UserPrompt {
 public:
  virtual ~UserPrompt() = default;
  // Shows `text`; for a question returns true when the user said yes. For the other kinds
  // the result is true once the user has seen the message.
  virtual bool show(const std::string& text, PromptKind kind) = 0;
  // The same with a caption of its own for the box (the installer's boxes carry one). A
  // front end without captions shows the text alone.
  virtual bool showCaptioned(const std::string& /*caption*/, const std::string& text, PromptKind kind) {
    return show(text, kind);
  }
};

// Test double: records every message and answers questions from a script (yes when the
// script is empty).
class ScriptedPrompt : public UserPrompt {
 public:
  struct Shown {
    std::string text;
    PromptKind kind;
    std::string caption;  // empty when none was given
  };

  bool show(const std::string& text, PromptKind kind) override { return record({}, text, kind); }
  bool showCaptioned(const std::string& caption, const std::string& text, PromptKind kind) override {
    return record(caption, text, kind);
  }
  void answer(bool yes) {
    std::lock_guard lock(mutex_);
    answers_.push_back(yes);
  }
  std::vector<Shown> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> t;
    for (const auto& s : shown_) t.push_back(s.text);
    return t;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    shown_.clear();
  }

 private:
  bool record(const std::string& caption, const std::string& text, PromptKind kind) {
    std::lock_guard lock(mutex_);
    shown_.push_back({text, kind, caption});
    if (kind != PromptKind::Question || answers_.empty()) return true;
    bool a = answers_.front();
    answers_.pop_front();
    return a;
  }

  mutable std::mutex mutex_;
  std::vector<Shown> shown_;
  std::deque<bool> answers_;
};

}  // namespace bw
