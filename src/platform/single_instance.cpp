#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>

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
// More bytes than that, fewer, or too slow: false.
bool readExactly(int fd, char* out, std::size_t size, std::chrono::steady_clock::time_point deadline) {
  std::size_t got = 0;
  char extra;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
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
  if (role_ != Role::First || lockFd_ < 0 || listenFd_ >= 0) return false;
  sockaddr_un addr;
  if (!fillAddress(socketPath_, addr)) return false;
  // We hold the lock, so a socket file still there was left by an instance that was killed.
  ::unlink(socketPath_.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  mode_t old = ::umask(077);  // the socket is the user's alone from the moment it exists
  int b = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (b != 0 || ::listen(fd, 8) != 0 || ::pipe2(wakePipe_, O_CLOEXEC) != 0) {
    ::close(fd);
    return false;
  }
  listenFd_ = fd;
  server_ = std::thread(
      [this, &dispatcher, handler = std::move(handler), readTimeout] { serve(dispatcher, handler, readTimeout); });
  return true;
}

void SingleInstance::serve(UiDispatcher& dispatcher, std::function<void(const THandoffRecord&)> handler,
                           std::chrono::milliseconds readTimeout) {
  for (;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (p[1].revents & POLLIN)) return;
    int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    THandoffRecord record;
    bool ok = sameUser(c) && readExactly(c, reinterpret_cast<char*>(&record), sizeof record,
                                         std::chrono::steady_clock::now() + readTimeout);
    if (ok) {
      dispatcher.deliver([&] { handler(record); });
      char ack = 1;
      (void)!::send(c, &ack, 1, MSG_NOSIGNAL);
    } else {
      trace("single instance: hand-off refused (wrong size, too slow or another user)");
    }
    ::close(c);
  }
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
  if (listenFd_ < 0) return;
  char b = 0;
  (void)!::write(wakePipe_[1], &b, 1);
  if (server_.joinable()) server_.join();
  ::close(listenFd_);
  ::close(wakePipe_[0]);
  ::close(wakePipe_[1]);
  listenFd_ = wakePipe_[0] = wakePipe_[1] = -1;
  ::unlink(socketPath_.c_str());
}

std::unique_ptr<SingleInstance> claimOrHandOff(const std::string& argument, const std::filesystem::path& folder,
                                               const std::string& name) {
  auto instance = SingleInstance::acquire(folder, name);
  if (instance->role() == SingleInstance::Role::First) return instance;
  if (!instance->send(makeHandoffRecord(argument))) trace("second start: the running instance did not answer");
  return nullptr;
}

}  // namespace bw
