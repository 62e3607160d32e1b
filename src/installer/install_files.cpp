#include "installer/install_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <random>

#include "core/common/fs_util.h"
#include "core/common/util.h"
#include "installer/payload.h"
#include "installer/system_paths.h"

namespace bw::installer {
namespace {

constexpr std::size_t kCopyChunk = 1u << 20;

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Programs and libraries need the execute bit; the list does not carry modes, the content
// tells.
bool looksExecutable(const char* head, std::size_t n) {
  return (n >= 4 && std::equal(head, head + 4,
                               "\x7f"
                               "ELF")) ||
         (n >= 2 && head[0] == '#' && head[1] == '!');
}

struct Staged {
  std::filesystem::path temp;
  std::filesystem::path target;
  std::string label;  // base + "/" + name, for the warning
};

class Stager {
 public:
  Stager(ContentReader& reader, UserPrompt& prompt) : reader_(reader), prompt_(prompt) {}

  // Writes the next `size` bytes of the content to a temporary file beside `target`. On a
  // write failure the content is still consumed, so later files stay in step.
  bool stage(const std::filesystem::path& target, const std::string& label, std::uint64_t size,
             std::uint32_t dosDateTime, std::vector<std::filesystem::path>& createdFolders, std::string& streamError,
             bool privateFile) {
    std::vector<char> buf(static_cast<std::size_t>(std::min<std::uint64_t>(size, kCopyChunk)));
    removeStaleParts(target);
    std::filesystem::path temp = target.parent_path() / (partPrefix(target) + suffix());
    int fd = -1;
    std::error_code ec;
    // A folder in the file's place would only fail at the rename; say so in list order.
    bool ok = !std::filesystem::is_directory(std::filesystem::symlink_status(target, ec)) &&
              makeFolders(target.parent_path(), createdFolders);
    // The user's settings hold the login string: their folder and files are for the user alone.
    if (ok && privateFile) ok = makePrivateFolder(target.parent_path());
    const mode_t plain = privateFile ? 0600 : 0644;
    std::uint64_t left = size;
    bool first = true;
    if (ok && size == 0) fd = openTemp(temp, plain);
    if (ok && size == 0 && fd < 0) ok = false;
    while (left > 0) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
      if (!reader_.read(buf.data(), n, streamError)) {
        if (fd >= 0) {
          ::close(fd);
          ::unlink(temp.c_str());
        }
        return false;
      }
      if (first && ok) {
        fd = openTemp(temp, privateFile ? 0600 : looksExecutable(buf.data(), n) ? 0755 : 0644);
        ok = fd >= 0;
      }
      first = false;
      if (ok) ok = writeAll(fd, buf.data(), n);
      left -= n;
    }
    if (ok) {
      std::time_t when = dosDateTimeToTime(dosDateTime).value_or(0);  // checked with the list
      timespec times[2] = {{when, 0}, {when, 0}};
      ok = ::futimens(fd, times) == 0 && ::fsync(fd) == 0;
    }
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    if (!ok) {
      if (fd >= 0) ::unlink(temp.c_str());
      warn(label);
      return true;
    }
    staged_.push_back({temp, target, label});
    return true;
  }

  // Renames every staged file into place; returns the targets that arrived.
  std::vector<std::filesystem::path> commit() {
    std::vector<std::filesystem::path> done;
    for (const auto& s : staged_) {
      if (std::rename(s.temp.c_str(), s.target.c_str()) == 0) {
        done.push_back(s.target);
      } else {
        ::unlink(s.temp.c_str());
        warn(s.label);
      }
    }
    staged_.clear();
    return done;
  }

  void discard() {
    for (const auto& s : staged_) ::unlink(s.temp.c_str());
    staged_.clear();
  }

  void warn(const std::string& label) {
    std::string text = label + "覆盖失败";
    trace(text);
    prompt_.show(text, PromptKind::Warning);
  }

 private:
  static std::string partPrefix(const std::filesystem::path& target) {
    return "." + target.filename().string() + ".bwpart";
  }
  // An installer killed while writing (power cut, SIGKILL) leaves its temporary copies
  // behind; nobody else would ever remove them, and they are in no list the uninstaller reads.
  // Our own copies (a name listed twice) carry our process id and stay.
  static void removeStaleParts(const std::filesystem::path& target) {
    const std::string prefix = partPrefix(target);
    const std::string ours = prefix + std::to_string(::getpid()) + "-";
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(target.parent_path(), ec)) {
      std::string name = e.path().filename().string();
      std::error_code sec;
      if (name.rfind(prefix, 0) == 0 && name.rfind(ours, 0) != 0 && e.is_regular_file(sec)) ::unlink(e.path().c_str());
    }
  }
  static int openTemp(const std::filesystem::path& temp, mode_t mode) {
    return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  }
  std::string suffix() {
    return std::to_string(::getpid()) + "-" + std::to_string(counter_++) + "-" + std::to_string(rng_() % 100000);
  }

  ContentReader& reader_;
  UserPrompt& prompt_;
  std::vector<Staged> staged_;
  unsigned counter_ = 0;
  std::mt19937 rng_{std::random_device{}()};
};

// Removes folders this run made and left empty (innermost first).
void removeEmptyFolders(const std::vector<std::filesystem::path>& folders) {
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) ::rmdir(it->c_str());
}

}  // namespace

InstallFilesResult installFiles(const std::filesystem::path& installer, const std::filesystem::path& installDir,
                                const std::filesystem::path& dataDir, UserPrompt& prompt,
                                const std::function<void(int)>& onProgress, const std::atomic<bool>& cancelled) {
  InstallFilesResult r;
  TailRead tail = readTail(installer);
  if (!tail.error.empty()) {
    r.error = tail.error;
    return r;
  }
  PayloadRead read = readPayload(installer, tail.sectionLength);
  if (!read.ok()) {
    r.error = read.error;
    return r;
  }
  const Payload& payload = read.payload;
  ContentReader reader(installer, payload);
  Stager stager(reader, prompt);
  std::vector<std::string> log;
  std::filesystem::path logBase = installDir;
  // Nothing staged lands: the temporary copies go, and the folders made for them.
  auto abandon = [&] {
    stager.discard();
    removeEmptyFolders(r.createdFolders);
    r.createdFolders.clear();
  };
  const std::size_t n = payload.entries.size();
  for (std::size_t i = 0; i < n && !cancelled; ++i) {
    const PayloadEntry& e = payload.entries[i];
    if (onProgress) onProgress(static_cast<int>(i * 100 / n));
    const std::filesystem::path& base = e.appData ? dataDir : installDir;
    logBase = base;
    log.push_back(e.name);
    std::filesystem::path target = base / e.name;
    std::string label = (base / e.name).string();
    std::string streamError;
    std::error_code ec;
    bool keep = (equalsNoCase(e.name, "config.ini") || equalsNoCase(e.name, "login.ini")) &&
                std::filesystem::exists(target, ec);
    bool ok = keep ? reader.skip(e.size, streamError)
                   : stager.stage(target, label, e.size, e.dosDateTime, r.createdFolders, streamError, e.appData);
    if (!ok) {  // the content changed under us after it was checked
      abandon();
      r.error = streamError;
      return r;
    }
  }
  // Also after the last file: a cancel while it was written must not let the whole set land.
  if (cancelled) {
    abandon();
    r.status = InstallFilesResult::Status::Cancelled;
    return r;
  }
  r.writtenFiles = stager.commit();
  std::string text;
  for (const auto& name : log) text += name + "\n";
  r.installLog = logBase / kInstallLogFile;
  if (makeFolders(logBase, r.createdFolders) && writeFileAtomically(r.installLog, text))
    r.writtenFiles.push_back(r.installLog);
  else
    trace("Install.log cannot be written: " + r.installLog.string());
  if (onProgress) onProgress(100);
  r.status = InstallFilesResult::Status::Done;
  return r;
}

bool extractPayloadFile(const std::filesystem::path& installer, const std::string& name,
                        const std::filesystem::path& dest, std::string& error) {
  TailRead tail = readTail(installer);
  if (!tail.error.empty()) {
    error = tail.error;
    return false;
  }
  PayloadRead read = readPayload(installer, tail.sectionLength);
  if (!read.ok()) {
    error = read.error;
    return false;
  }
  ContentReader reader(installer, read.payload);
  for (const PayloadEntry& e : read.payload.entries) {
    if (e.appData || e.name != name) {
      if (!reader.skip(e.size, error)) return false;
      continue;
    }
    std::string bytes(static_cast<std::size_t>(e.size), '\0');
    if (!reader.read(bytes.data(), bytes.size(), error)) return false;
    mode_t mode = looksExecutable(bytes.data(), bytes.size()) ? 0755 : 0644;
    int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    bool ok = fd >= 0 && writeAll(fd, bytes.data(), bytes.size());
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    if (!ok) {
      if (fd >= 0) ::unlink(dest.c_str());
      error = "cannot write " + dest.string();
    }
    return ok;
  }
  error = "the installer carries no " + name;
  return false;
}

}  // namespace bw::installer
