#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/common/fs_util.h"
#include "core/common/ui_dispatcher.h"
#include "core/common/util.h"

static_assert(std::endian::native == std::endian::little,
              "the hand-off record travels in the host's layout, which must be little-endian");

namespace bw {

namespace {

bool fillAddress(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.size() + 1 > sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return true;
}

bool sameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

}  // namespace

// Whoever lets go of it last closes the sockets: stop() normally, or the listener's thread
// when stop() had to leave it waiting for the UI thread.
struct SingleInstance::Listener {
  int listenFd = -1;
  int wakePipe[2] = {-1, -1};
  std::mutex mutex;
  bool stopping = false;    // under mutex
  bool delivering = false;  // under mutex: the thread waits in the dispatcher
  std::thread thread;

  ~Listener() {
    for (int fd : {listenFd, wakePipe[0], wakePipe[1]})
      if (fd >= 0) ::close(fd);
  }
  bool isStopping() {
    std::lock_guard lock(mutex);
    return stopping;
  }
  static void serve(std::shared_ptr<Listener> self, UiDispatcher& dispatcher,
                    std::function<void(const THandoffRecord&)> handler, std::chrono::milliseconds readTimeout);
};

void SingleInstance::Listener::serve(std::shared_ptr<Listener> self, UiDispatcher& dispatcher,
                                     std::function<void(const THandoffRecord&)> handler,
                                     std::chrono::milliseconds readTimeout) {
  // Connections are read side by side, each against its own deadline: a local process that
  // connects and sends nothing delays no one else's hand-off. Only the delivery, which waits
  // for the UI thread, takes one record at a time.
  struct Pending {
    int fd;
    std::chrono::steady_clock::time_point deadline;
    std::string bytes;
  };
  constexpr std::size_t kMaxPending = 32;
  std::vector<Pending> pending;
  auto drop = [&](std::size_t i, const char* why) {
    trace(std::string("single instance: hand-off refused (") + why + ")");
    ::close(pending[i].fd);
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
  };
  auto closeAll = [&] {
    for (auto& c : pending) ::close(c.fd);
  };
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    for (std::size_t i = pending.size(); i-- > 0;)
      if (pending[i].deadline <= now) drop(i, "too slow");
    int timeout = -1;
    for (const auto& c : pending) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count() + 1;
      timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
    }
    std::vector<pollfd> p = {{self->listenFd, POLLIN, 0}, {self->wakePipe[0], POLLIN, 0}};
    for (const auto& c : pending) p.push_back({c.fd, POLLIN, 0});
    int r = ::poll(p.data(), p.size(), timeout);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (p[1].revents & POLLIN)) {
      closeAll();
      return;
    }
    // Readable connections first, newest last, so the indexes of `p` still match.
    for (std::size_t i = pending.size(); i-- > 0;) {
      if (!(p[i + 2].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[sizeof(THandoffRecord) + 1];
      ssize_t n = ::recv(pending[i].fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        drop(i, "read failed");
        continue;
      }
      if (n > 0) {
        pending[i].bytes.append(buf, static_cast<std::size_t>(n));
        if (pending[i].bytes.size() > sizeof(THandoffRecord)) drop(i, "oversized");
        continue;
      }
      // The sender finished writing: exactly one record, or nothing.
      if (pending[i].bytes.size() != sizeof(THandoffRecord)) {
        drop(i, "wrong size");
        continue;
      }
      THandoffRecord record;
      std::memcpy(&record, pending[i].bytes.data(), sizeof record);
      int c = pending[i].fd;
      pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
      {
        std::lock_guard lock(self->mutex);
        if (self->stopping) {
          ::close(c);
          closeAll();
          return;
        }
        self->delivering = true;
      }
      // The record and the flag live on this thread's stack, which stays until deliver()
      // returns; a delivery run after stop() has begun does nothing.
      bool handled = false;
      dispatcher.deliver([&] {
        if (self->isStopping()) return;
        handler(record);
        handled = true;
      });
      {
        std::lock_guard lock(self->mutex);
        self->delivering = false;
      }
      if (handled) {
        char ack = 1;
        (void)!::send(c, &ack, 1, MSG_NOSIGNAL);
      }
      ::close(c);
      // Anything polled above may be stale after a delivery: poll again.
      break;
    }
    if (p[0].revents & POLLIN) {
      int c = ::accept4(self->listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c >= 0 && !sameUser(c)) {
        trace("single instance: hand-off refused (another user)");
        ::close(c);
      } else if (c >= 0) {
        if (pending.size() >= kMaxPending) drop(0, "too many waiting connections");
        pending.push_back({c, std::chrono::steady_clock::now() + readTimeout, {}});
      }
    }
  }
}

std::filesystem::path runtimeFolder() { return privateRuntimeFolder(); }

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::filesystem::path& folder, const std::string& name) {
  std::unique_ptr<SingleInstance> self(new SingleInstance());
  self->lockPath_ = folder / (name + ".lock");
  self->socketPath_ = folder / (name + ".sock");
  auto unsure = [&](std::string why) {
    trace("single instance: " + why);
    self->role_ = Role::Unsure;
    self->problem_ = std::move(why);
    return std::move(self);
  };
  if (folder.empty()) return unsure("no private folder for the lock");
  self->lockFd_ = ::open(self->lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (self->lockFd_ < 0)
    return unsure("the lock " + self->lockPath_.string() + " cannot be made: " + std::strerror(errno));
  if (::flock(self->lockFd_, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(self->lockFd_);
    self->lockFd_ = -1;
    if (err != EWOULDBLOCK)
      return unsure("the lock " + self->lockPath_.string() + " cannot be taken: " + std::strerror(err));
    self->role_ = Role::Second;
  }
  return self;
}

std::string noLockMessage(const std::string& problem) {
  return "cannot make sure that only one Blockwright runs (" + problem +
         "), so it does not start: two copies would work on the same packs and database. "
         "The lock lives in $XDG_RUNTIME_DIR, or without one in ~/.cache/blockwright-run; either must be a "
         "folder of yours that nobody else may enter (mode 0700), not a link. Remove or mend "
         "~/.cache/blockwright-run, or start Blockwright in a session that sets XDG_RUNTIME_DIR.";
}

SingleInstance::~SingleInstance() {
  stop();
  if (lockFd_ >= 0) ::close(lockFd_);
}

bool SingleInstance::listen(UiDispatcher& dispatcher, std::function<void(const THandoffRecord&)> handler,
                            std::chrono::milliseconds readTimeout) {
  if (role_ != Role::First || lockFd_ < 0 || listener_) return false;
  sockaddr_un addr;
  if (!fillAddress(socketPath_, addr)) return false;
  // We hold the lock, so a socket file still there was left by an instance that was killed.
  ::unlink(socketPath_.c_str());
  auto l = std::make_shared<Listener>();
  l->listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (l->listenFd < 0) return false;
  mode_t old = ::umask(077);  // the socket is the user's alone from the moment it exists
  int b = ::bind(l->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (b != 0 || ::listen(l->listenFd, 8) != 0 || ::pipe2(l->wakePipe, O_CLOEXEC) != 0) {
    if (b == 0) ::unlink(socketPath_.c_str());
    return false;
  }
  l->thread = std::thread(&Listener::serve, l, std::ref(dispatcher), std::move(handler), readTimeout);
  listener_ = std::move(l);
  return true;
}

bool SingleInstance::send(const THandoffRecord& record, std::chrono::milliseconds limit, bool* timedOut) const {
  if (timedOut) *timedOut = false;
  sockaddr_un addr;
  if (!fillAddress(socketPath_, addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Waits until `fd` is ready for `events` or the limit has passed.
  auto ready = [&](short events) {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd, events, 0};
      int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      return r > 0;
    }
  };
  const char* p = reinterpret_cast<const char*>(&record);
  std::size_t left = sizeof record;
  bool ok = true;
  while (ok && left > 0) {
    if (!ready(POLLOUT)) {
      if (timedOut) *timedOut = true;
      ok = false;
      break;
    }
    ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) ok = false;
    if (n > 0) {
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  ssize_t n = -1;
  if (ok) {
    ::shutdown(fd, SHUT_WR);
    // The first instance answers once its handler has returned, which may include a question
    // the user takes a while to answer; but not for ever.
    char ack = 0;
    for (;;) {
      if (!ready(POLLIN)) {
        if (timedOut) *timedOut = true;
        break;
      }
      n = ::recv(fd, &ack, 1, 0);
      if (!(n < 0 && errno == EINTR)) break;
    }
  }
  ::close(fd);
  return n == 1;
}

void SingleInstance::stop() {
  if (!listener_) return;
  bool waitingForUi;
  {
    std::lock_guard lock(listener_->mutex);
    listener_->stopping = true;
    waitingForUi = listener_->delivering;
  }
  ::unlink(socketPath_.c_str());
  char b = 0;
  (void)!::write(listener_->wakePipe[1], &b, 1);
  // Joining a thread that waits for the UI thread, from the UI thread, would never end: it is
  // let go instead and ends by itself once its delivery has run or been dropped.
  if (waitingForUi)
    listener_->thread.detach();
  else
    listener_->thread.join();
  listener_.reset();
}

std::unique_ptr<SingleInstance> claimOrHandOff(const std::string& argument, const std::filesystem::path& folder,
                                               const std::string& name, bool* refused) {
  auto instance = SingleInstance::acquire(folder, name);
  if (refused) *refused = false;
  if (instance->role() == SingleInstance::Role::First) return instance;
  if (instance->role() == SingleInstance::Role::Unsure) {
    std::cerr << "blockwright: " << noLockMessage(instance->problem()) << '\n';
    if (refused) *refused = true;
    return nullptr;
  }
  bool timedOut = false;
  if (!instance->send(makeHandoffRecord(argument), kHandoffLimit, &timedOut)) {
    trace("second start: the running instance did not answer");
    if (timedOut)
      std::cerr << "blockwright: the running Blockwright did not answer within "
                << std::chrono::duration_cast<std::chrono::seconds>(kHandoffLimit).count() << " s; giving up\n";
  }
  return nullptr;
}

bool automationSwitchGiven(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a.size() < 2 || (a[0] != '/' && a[0] != '-')) continue;
    std::string word = a.substr(1);
    for (char& ch : word) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (word == "REGSERVER" || word == "UNREGSERVER") return true;
  }
  return false;
}

std::string startArgument(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i)
    if (args[i] == "--") return i + 1 < args.size() ? args[i + 1] : std::string();
  return args.empty() ? std::string() : args.front();
}

}  // namespace bw
