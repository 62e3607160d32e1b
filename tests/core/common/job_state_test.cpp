// The state of a job: moves outside its table are refused, and of many threads trying to
// end a run only one gets to report it.
#include "core/common/job_state.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Four states; kMoves has no move out of Done or Cancelled, so either one ends a run.
enum class S { Idle, Running, Done, Cancelled };

// Names used both by the job and by the trace messages; "?" covers values outside the four.
const char* nameOf(S s) {
  switch (s) {
    case S::Idle: return "idle";
    case S::Running: return "running";
    case S::Done: return "done";
    case S::Cancelled: return "cancelled";
  }
  return "?";
}

// The whole table of allowed moves: anything not listed, including staying where the job is, must
// be refused.
constexpr bw::JobMove<S> kMoves[] = {{S::Idle, S::Running}, {S::Running, S::Done}, {S::Running, S::Cancelled}};

TEST(JobState, MovesOutsideTheTableAreRefusedAndChangeNothing) {
  struct Case {
    std::vector<S> before;  // legal moves made first
    S next;
    bool allowed;
  } cases[] = {
      {{}, S::Running, true},
      {{}, S::Done, false},  // never started
      {{}, S::Cancelled, false},
      {{}, S::Idle, false},  // not even to where it is
      {{S::Running}, S::Running, false},
      {{S::Running}, S::Done, true},
      {{S::Running}, S::Idle, false},
      {{S::Running, S::Done}, S::Done, false},  // ends once
      {{S::Running, S::Done}, S::Cancelled, false},
      {{S::Running, S::Done}, S::Running, false},
      {{S::Running, S::Cancelled}, S::Done, false},
  };
  for (const auto& c : cases) {
    bw::JobState<S> job("test job", S::Idle, kMoves, nameOf);
    // Replays the case's path from Idle with moves that must succeed, so a failure here is in the
    // setup rather than the move under test.
    for (S s : c.before) ASSERT_TRUE(job.moveTo(s));
    const S was = job.state();
    SCOPED_TRACE(std::string(nameOf(was)) + " -> " + nameOf(c.next));
    EXPECT_EQ(job.moveTo(c.next), c.allowed);
    // A refused move leaves the state exactly as it was.
    EXPECT_EQ(job.state(), c.allowed ? c.next : was);
  }
  bw::JobState<S> job("test job", S::Idle, kMoves, nameOf);
  EXPECT_FALSE(job.final());
  job.moveTo(S::Running);
  EXPECT_FALSE(job.final());
  job.moveTo(S::Cancelled);
  EXPECT_TRUE(job.final());
}

TEST(JobState, OfManyThreadsEndingOneRunExactlyOneReports) {
  // Repeated because one round may happen to run its threads one after another and so never race.
  for (int round = 0; round < 50; ++round) {
    bw::JobState<S> job("test job", S::Idle, kMoves, nameOf);
    ASSERT_TRUE(job.moveTo(S::Running));
    std::atomic<int> reports{0};
    std::vector<std::thread> enders;
    for (int i = 0; i < 6; ++i)
      enders.emplace_back([&, i] {
        // Odd i tries Done, even i tries Cancelled; both leave Running, so after the first winner
        // every other move starts from a final state and fails.
        if (job.moveTo(i % 2 ? S::Done : S::Cancelled)) ++reports;
      });
    for (auto& t : enders) t.join();
    EXPECT_EQ(reports.load(), 1);
  }
}

}  // namespace
