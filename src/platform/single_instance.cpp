#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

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

// Reads exactly `size` bytes and then expects the end of the stream, all before `deadline`.
// More bytes than that, fewer, too slow, or the listener told to stop (`wakeFd`): false.
bool readExactly(int fd, int wakeFd, char* out, std::size_t size, std::chrono::steady_clock::time_point deadline) {
  std::size_t got = 0;
  char extra;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int r = ::poll(p, 2, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || (p[1].revents & POLLIN)) return false;
    ssize_t n = got < size ? ::recv(fd, out + got, size - got, 0) : ::recv(fd, &extra, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return got == size;
    if (got == size) return false;  // oversized
    got += static_cast<std::size_t>(n);
  }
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
  for (;;) {
    pollfd p[2] = {{self->listenFd, POLLIN, 0}, {self->wakePipe[0], POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (p[1].revents & POLLIN)) return;
    int c = ::accept4(self->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    THandoffRecord record;
    bool ok = sameUser(c) && readExactly(c, self->wakePipe[0], reinterpret_cast<char*>(&record), sizeof record,
                                         std::chrono::steady_clock::now() + readTimeout);
    if (!ok) {
      trace("single instance: hand-off refused (wrong size, too slow or another user)");
      ::close(c);
      continue;
    }
    {
      std::lock_guard lock(self->mutex);
      if (self->stopping) {
        ::close(c);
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
  }
}

std::filesystem::path runtimeFolder() {
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x) {
    struct stat st {};
    if (::stat(x, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) return x;
  }
  std::filesystem::path dir = "/tmp/blockwright-" + std::to_string(::getuid());
  ::mkdir(dir.c_str(), 0700);
  struct stat st {};
  // Someone else's folder (or a link planted there) would let them see or take our socket.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return {};
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return {};
  return dir;
}

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::filesystem::path& folder, const std::string& name) {
  std::unique_ptr<SingleInstance> self(new SingleInstance());
  self->lockPath_ = folder / (name + ".lock");
  self->socketPath_ = folder / (name + ".sock");
  if (folder.empty()) {
    trace("single instance: no runtime folder, running as the first instance");
    return self;
  }
  self->lockFd_ = ::open(self->lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (self->lockFd_ < 0) {
    trace("single instance: lock file cannot be made, running as the first instance");
    return self;
  }
  if (::flock(self->lockFd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) self->role_ = Role::Second;
    ::close(self->lockFd_);
    self->lockFd_ = -1;
  }
  return self;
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

bool SingleInstance::send(const THandoffRecord& record) const {
  sockaddr_un addr;
  if (!fillAddress(socketPath_, addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return false;
  }
  const char* p = reinterpret_cast<const char*>(&record);
  std::size_t left = sizeof record;
  while (left > 0) {
    ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  // The first instance answers once its handler has returned, which may include a question
  // the user takes a while to answer; so no time limit here.
  char ack = 0;
  ssize_t n;
  do n = ::recv(fd, &ack, 1, 0);
  while (n < 0 && errno == EINTR);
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
                                               const std::string& name) {
  auto instance = SingleInstance::acquire(folder, name);
  if (instance->role() == SingleInstance::Role::First) return instance;
  if (!instance->send(makeHandoffRecord(argument))) trace("second start: the running instance did not answer");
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

}  // namespace bw
