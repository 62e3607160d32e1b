#pragma once
// The progress shown on the program's taskbar or dock button while downloads and unpacking
// run. The desktop's own mechanism sits behind this interface; without one, nothing shows.
namespace bw {

class TaskbarProgress {
 public:
  enum class State { None = 0, Indeterminate = 1, Normal = 2, Error = 3, Paused = 4 };

  virtual ~TaskbarProgress() = default;
  // The value against a maximum of 100. A value given while no progress shows (or only an
  // indeterminate one) switches to the normal look, as a taskbar does on its first value.
  virtual void setPosition(int value) = 0;
  virtual void setState(State state) = 0;
  // Takes the progress away.
  void setNone() { setState(State::None); }
};

// For programs and tests without a desktop.
class NoTaskbarProgress : public TaskbarProgress {
 public:
  void setPosition(int) override {}
  void setState(State) override {}
};

}  // namespace bw
