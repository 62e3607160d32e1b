#pragma once
// The state of a long piece of work: an upload, a folder removal, an import, an extraction
// run, the Java install. Every change goes through moveTo, which refuses a move the job's
// table does not list and writes one trace line for a move it makes. The moves into a job's
// end state leave only from its running state, so of the threads that try to end a run (the
// worker's delivery, a cancel, the destructor) exactly one succeeds: "if (moveTo(End))
// report()" reports each end once.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <span>
#include <string>

#include "core/common/util.h"

namespace bw {

template <typename State>
struct JobMove {
  State from;
  State to;
};

template <typename State>
class JobState {
 public:
  using NameOf = const char* (*)(State);

  // `job` starts each trace line; `moves` (usually a static table) must outlive the job.
  JobState(const char* job, State initial, std::span<const JobMove<State>> moves, NameOf nameOf)
      : job_(job), moves_(moves), nameOf_(nameOf), state_(initial) {}
  JobState(const JobState&) = delete;
  JobState& operator=(const JobState&) = delete;

  // Any thread. False, and nothing changes, for a move the table does not list.
  bool moveTo(State next) {
    std::lock_guard lock(mutex_);
    const State now = state_.load();
    if (!allows(now, next)) return false;
    trace(std::string(job_) + ": " + nameOf_(now) + " -> " + nameOf_(next));
    state_ = next;
    return true;
  }

  State state() const { return state_.load(); }
  bool is(State s) const { return state_.load() == s; }
  // No move leaves the state the job is in.
  bool final() const {
    const State now = state_.load();
    return std::none_of(moves_.begin(), moves_.end(), [&](const JobMove<State>& m) { return m.from == now; });
  }
  bool allows(State from, State to) const {
    return std::any_of(moves_.begin(), moves_.end(),
                       [&](const JobMove<State>& m) { return m.from == from && m.to == to; });
  }

 private:
  const char* job_;
  std::span<const JobMove<State>> moves_;
  NameOf nameOf_;
  std::atomic<State> state_;
  std::mutex mutex_;
};

}  // namespace bw
