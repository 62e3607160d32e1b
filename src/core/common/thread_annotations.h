#pragma once
// Clang's thread-safety analysis (-Wthread-safety): which mutex guards which member, and
// which functions must or must not hold it. Clang checks every access at compile time; other
// compilers see empty macros. `make thread-safety` builds the core with the analysis on.
//
//   class Queue {
//     Mutex mutex_;
//     std::vector<Item> items_ GUARDED_BY(mutex_);
//     void addLocked(Item item) REQUIRES(mutex_);
//   };
//   { MutexLock lock(mutex_); items_.push_back(item); }
//
// std::mutex carries no annotations in libstdc++, so state that the analysis should check
// is guarded by Mutex below, a plain (non-recursive) std::mutex that says what it is.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#if defined(__clang__)
#define BW_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define BW_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) BW_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY BW_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) BW_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) BW_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) BW_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) BW_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) BW_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) BW_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) BW_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS BW_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace bw {

// Taking it again on the thread that holds it would hang that thread for good, silently; it
// stops the program with a message instead, so a test that runs into it fails at the spot.
// (The owner is only ever this thread's id while this thread holds it, so a relaxed read
// suffices.)
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() {
    refuseRecursion();
    m_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  void unlock() RELEASE() {
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    m_.unlock();
  }
  bool try_lock() TRY_ACQUIRE(true) {
    refuseRecursion();
    if (!m_.try_lock()) return false;
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
  }

 private:
  void refuseRecursion() const {
    if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
    std::fputs("bw::Mutex: taken again by the thread that holds it\n", stderr);
    std::abort();
  }

  std::mutex m_;
  std::atomic<std::thread::id> owner_{};
};

// Holds a Mutex for its scope. A CondVar wait releases and takes it again inside the wait,
// which the analysis need not see: the caller holds it before and after.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& m) ACQUIRE(m) : m_(m) { m_.lock(); }
  ~MutexLock() RELEASE() { m_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  Mutex& mutex() { return m_; }

 private:
  Mutex& m_;
};

// A condition variable over a Mutex held by a MutexLock. No predicate overloads: the analysis
// does not carry the held lock into a lambda, so callers test their condition in a loop.
class CondVar {
 public:
  void wait(MutexLock& lock) { cv_.wait(lock.mutex()); }
  // False when the deadline has passed.
  bool waitUntil(MutexLock& lock, std::chrono::steady_clock::time_point deadline) {
    return cv_.wait_until(lock.mutex(), deadline) == std::cv_status::no_timeout;
  }
  void notifyAll() { cv_.notify_all(); }

 private:
  std::condition_variable_any cv_;
};

}  // namespace bw
