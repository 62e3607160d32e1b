#include "devserver/http_servers.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "core/common/codec.h"
#include "core/common/fs_util.h"
#include "devserver/head_images.h"
#include "devserver/interface_actions.h"
#include "devserver/large_file.h"
#include "devserver/pages.h"

namespace devserver {
namespace fs = std::filesystem;

namespace {

// Set on the response so the request log can say why a request was refused or that a
// test's fault was applied; clients may read it too.
const char* const kErrorHeader = "X-Devserver-Error";
const char* const kFaultHeader = "X-Devserver-Fault";
const char* const kUploadHeader = "X-Devserver-Upload-Code";
constexpr std::size_t kChunk = 64 * 1024;

std::string httpDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::string isoNow() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms));
  return out;
}

// Request text as it may go to a terminal: control bytes (escape sequences) become '?', and
// it is cut to a line's worth.
std::string printable(const std::string& text) {
  std::string out = text.substr(0, 200);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

bool isLoopback(const std::string& addr) {
  return addr.rfind("127.", 0) == 0 || addr == "::1" || addr.rfind("::ffff:127.", 0) == 0;
}

std::string contentTypeFor(const std::string& name) {
  auto ends = [&](const char* s) {
    std::string suffix = s;
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  if (ends(".zip")) return "application/zip";
  if (ends(".jar")) return "application/java-archive";
  if (ends(".tar.gz") || ends(".gz")) return "application/gzip";
  return "application/octet-stream";
}

// Sends `body` with an exact Content-Length through a provider, so the HTTP library never
// re-slices it for a Range header that this response deliberately ignores.
void sendExact(httplib::Response& res, int status, const std::string& contentType, std::string body) {
  res.status = status;
  res.set_header("Content-Length", std::to_string(body.size()));
  auto shared = std::make_shared<std::string>(std::move(body));
  res.set_content_provider(contentType, [shared](size_t offset, httplib::DataSink& sink) {
    if (offset < shared->size()) sink.write(shared->data() + offset, shared->size() - offset);
    sink.done();
    return true;
  });
}

void refuse(httplib::Response& res, int status, const std::string& why) {
  res.set_header(kErrorHeader, why);
  sendExact(res, status, "text/plain; charset=utf-8", why + "\n");
}

// A file being sent; closed when the last answer that reads it is done.
struct FileHandle {
  int fd = -1;
  FileHandle() = default;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (fd >= 0) ::close(fd);
  }
  bool readAt(std::uint64_t offset, char* out, std::size_t n) const {
    while (n > 0) {
      ssize_t got = ::pread(fd, out, n, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      out += got;
      offset += static_cast<std::uint64_t>(got);
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }
};

struct ByteRange {
  std::uint64_t first = 0, last = 0;
};
enum class RangeKind { None, Single, Unsatisfiable };

// One "bytes=" range against a file of `size` bytes. Several ranges are answered with the
// whole file (allowed, and simpler for every client); nonsense is unsatisfiable.
RangeKind parseRange(const std::string& header, std::uint64_t size, ByteRange& out) {
  const std::string prefix = "bytes=";
  if (header.rfind(prefix, 0) != 0) return RangeKind::Unsatisfiable;
  std::string spec = header.substr(prefix.size());
  if (spec.find(',') != std::string::npos) return RangeKind::None;
  std::size_t dash = spec.find('-');
  if (dash == std::string::npos) return RangeKind::Unsatisfiable;
  auto number = [](const std::string& s, std::uint64_t& v) {
    if (s.empty() || s.size() > 19) return false;
    v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
  };
  std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
  std::uint64_t first = 0, last = 0;
  if (a.empty()) {  // suffix: the last N bytes
    std::uint64_t n = 0;
    if (!number(b, n) || n == 0 || size == 0) return RangeKind::Unsatisfiable;
    out = {size - std::min(n, size), size - 1};
    return RangeKind::Single;
  }
  if (!number(a, first)) return RangeKind::Unsatisfiable;
  if (b.empty()) {
    last = size == 0 ? 0 : size - 1;
  } else {
    if (!number(b, last) || last < first) return RangeKind::Unsatisfiable;
    if (last >= size) last = size == 0 ? 0 : size - 1;
  }
  if (first >= size) return RangeKind::Unsatisfiable;
  out = {first, last};
  return RangeKind::Single;
}

std::string safeHostUrl(const httplib::Request& req, const std::string& fallback) {
  std::string host = req.get_header_value("Host");
  if (host.empty() || host.size() > 100) return fallback;
  for (unsigned char c : host)
    if (!std::isalnum(c) && c != '.' && c != ':' && c != '-' && c != '[' && c != ']') return fallback;
  return "http://" + host;
}

}  // namespace

struct Servers::Impl {
  Options options;
  const SampleCatalog& catalog;
  ServerState& state;
  httplib::Server site, java, report;
  int sitePort = 0, javaPort = 0, reportPort = 0;
  std::thread siteThread, javaThread, reportThread;
  std::atomic<bool> siteEnded{false}, javaEnded{false}, reportEnded{false};
  std::atomic<bool> stopping{false};

  Impl(const Options& o, const SampleCatalog& c, ServerState& s) : options(o), catalog(c), state(s) {}

  static void listen(httplib::Server& server, std::atomic<bool>& ended) {
    server.listen_after_bind();
    ended = true;
  }

  std::string baseUrl(int port) const {
    std::string host = options.host;
    if (host == "0.0.0.0" || host.empty()) host = "127.0.0.1";
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(port);
  }

  // Sleeps in small steps so that stopping the server is never held up by a test's delay.
  void pause(std::chrono::milliseconds total) const {
    auto until = std::chrono::steady_clock::now() + total;
    while (!stopping && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(
          std::chrono::milliseconds(20),
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()) +
              std::chrono::milliseconds(1)));
  }

  void serveFile(const httplib::Request& req, httplib::Response& res, const std::string& name, const fs::path& folder,
                 bool offerLargeFile) {
    if (!bw::isSafeFileName(name)) return refuse(res, 404, "no such file");
    const bool large = offerLargeFile && name == kLargeFileName;
    std::uint64_t size = 0;
    std::time_t mtime = 1704067200;
    std::string version = "0";  // what tells two contents of the same name apart
    std::shared_ptr<FileHandle> file;
    if (large) {
      size = options.largeFileSize;
    } else {
      // Opened before it is looked at, without following a link and without waiting on a
      // pipe, so what is checked is what is sent and nothing outside the folder is read.
      file = std::make_shared<FileHandle>();
      file->fd = ::open((folder / name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      struct stat st {};
      if (file->fd < 0 || ::fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode)) return refuse(res, 404, "no such file");
      size = static_cast<std::uint64_t>(st.st_size);
      mtime = st.st_mtim.tv_sec;
      // Generated files all carry the same fixed time, so the time alone would give a
      // regenerated file of the same size the same tag, and a resume would splice two
      // contents. A rewrite changes the inode (atomic replace) or the nanoseconds.
      char v[64];
      std::snprintf(v, sizeof v, "%llx.%lx-%llx", static_cast<unsigned long long>(st.st_mtim.tv_sec),
                    static_cast<long>(st.st_mtim.tv_nsec), static_cast<unsigned long long>(st.st_ino));
      version = v;
    }

    // A HEAD answer has no body: a fault that only shapes bodies is neither applied to it
    // nor counted, so a count of 1 still reaches the GET that follows.
    Fault fault;
    if (auto f = state.takeFault(name, req.method == "HEAD")) {
      fault = *f;
      res.set_header(kFaultHeader, "1");
    }
    if (fault.delayMs > 0) pause(std::chrono::milliseconds(fault.delayMs));
    if (fault.status > 0) return refuse(res, fault.status, "fault: status " + std::to_string(fault.status));

    char tag[128];
    std::snprintf(tag, sizeof tag, "\"%llx-%s\"", static_cast<unsigned long long>(size), version.c_str());
    const std::string etag = tag;
    const std::string lastModified = httpDate(mtime);
    res.set_header("ETag", etag);
    res.set_header("Last-Modified", lastModified);
    res.set_header("Accept-Ranges", fault.ignoreRange ? "none" : "bytes");

    std::uint64_t first = 0, length = size;
    int status = 200;
    if (req.has_header("Range") && !fault.ignoreRange) {
      bool honour = true;
      if (req.has_header("If-Range")) {
        const std::string v = req.get_header_value("If-Range");
        honour = v == etag || v == lastModified;  // strong comparison only
      }
      ByteRange r;
      RangeKind kind = honour ? parseRange(req.get_header_value("Range"), size, r) : RangeKind::None;
      if (kind == RangeKind::Unsatisfiable) {
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return refuse(res, 416, "unsatisfiable range: " + req.get_header_value("Range").substr(0, 80));
      }
      if (kind == RangeKind::Single) {
        status = 206;
        first = r.first;
        length = r.last - r.first + 1;
        res.set_header("Content-Range",
                       "bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" + std::to_string(size));
      }
    }
    res.status = status;
    res.set_header("Content-Length", std::to_string(length));

    auto started = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    res.set_content_provider(contentTypeFor(name), [this, file, first, length, fault, started](
                                                       size_t sent, httplib::DataSink& sink) {
      if (sent >= length) {
        sink.done();
        return true;
      }
      if (fault.closeAfter >= 0 && sent >= static_cast<std::uint64_t>(fault.closeAfter)) return false;  // drop it
      std::uint64_t n = std::min<std::uint64_t>(kChunk, length - sent);
      if (fault.closeAfter >= 0) n = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(fault.closeAfter) - sent);
      if (fault.rateLimit > 0) {
        n = std::min<std::uint64_t>(n, std::max<std::int64_t>(1, fault.rateLimit / 20));
        // Hold the average at the limit: byte `sent` may leave only after sent/rate seconds.
        auto due = *started + std::chrono::microseconds(static_cast<std::int64_t>(sent) * 1000000 / fault.rateLimit);
        auto now = std::chrono::steady_clock::now();
        if (due > now)
          pause(std::chrono::duration_cast<std::chrono::milliseconds>(due - now) + std::chrono::milliseconds(1));
        if (stopping) return false;
      }
      std::string buf(static_cast<std::size_t>(n), '\0');
      if (file) {
        if (!file->readAt(first + sent, buf.data(), buf.size())) return false;  // the file shrank under us
      } else {
        largeFileBytes(first + sent, buf.data(), buf.size());
      }
      return sink.write(buf.data(), buf.size());
    });
  }

  void logRequest(const char* server, int port, const httplib::Request& req, const httplib::Response& res) {
    if (req.path.rfind("/_", 0) == 0) return;  // the log and the control endpoint stay out of it
    nlohmann::json e;
    e["time"] = isoNow();
    e["server"] = server;
    e["port"] = port;
    e["method"] = req.method;
    e["path"] = req.path;
    e["target"] = req.target;
    e["httpVersion"] = req.version;
    e["status"] = res.status;
    e["remote"] = req.remote_addr;
    if (req.has_header("Range")) e["range"] = req.get_header_value("Range");
    if (req.has_header("If-Range")) e["ifRange"] = req.get_header_value("If-Range");
    if (req.has_header("Content-Type")) e["contentType"] = req.get_header_value("Content-Type");
    if (req.has_header("User-Agent")) e["userAgent"] = req.get_header_value("User-Agent");
    if (res.has_header(kErrorHeader)) e["error"] = res.get_header_value(kErrorHeader);
    if (res.has_header(kFaultHeader)) e["fault"] = true;
    if (res.has_header(kUploadHeader)) e["uploadCode"] = res.get_header_value(kUploadHeader);
    nlohmann::json query = nlohmann::json::object();
    for (const auto& [k, v] : req.params) query[k] = v;
    if (!req.params.empty() && req.method == "GET") e["query"] = query;
    if (req.method == "POST") {
      e["body"] = req.body.size() > 4096 ? req.body.substr(0, 4096) : req.body;
      if (req.path == "/interface.do") {
        std::string error;
        if (auto form = parseFormBody(req.body, error)) {
          e["fields"] = formFieldsForLog(*form);
          nlohmann::json order = nlohmann::json::array();
          for (const auto& f : form->fields) order.push_back(f.key);
          e["fieldOrder"] = order;
          e["trailingAmp"] = form->trailingAmp;
          if (!form->fields.empty() && form->fields[0].key == "act") e["act"] = form->fields[0].value;
        }
      } else if (std::string(server) == "report") {
        auto j = nlohmann::json::parse(req.body, nullptr, false);
        if (!j.is_discarded()) e["report"] = j;
        if (req.matches.size() > 1) e["kind"] = req.matches[1].str();
      }
    }
    // Bad input also gets a line on standard error, so whoever runs the server by hand sees
    // what was refused and why (standard output carries only the URL line).
    if (e.contains("error") && !e.contains("fault"))
      std::fprintf(stderr, "devserver: %s %s %s -> %d: %s\n", server, printable(req.method).c_str(),
                   printable(req.target).c_str(), res.status, printable(e["error"].get<std::string>()).c_str());
    state.addLog(std::move(e));
  }

  void common(httplib::Server& s, const char* name, int* port) {
    s.new_task_queue = [] { return new httplib::ThreadPool(32); };
    s.set_payload_max_length(1 << 20);
    // An idle kept-alive connection (a browser's) holds its worker until this runs out, and a
    // stop waits for every worker: keep it short so Ctrl-C and test teardown end promptly.
    s.set_keep_alive_timeout(1);
    // Logged just before the answer is written (the library's logger runs after it), so a
    // client that reads /_log right after its reply always finds its own request there.
    s.set_post_routing_handler(
        [this, name, port](const httplib::Request& req, httplib::Response& res) { logRequest(name, *port, req, res); });
    s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
      std::string what = "internal error";
      try {
        if (ep) std::rethrow_exception(ep);
      } catch (const std::exception& e) {
        what = e.what();
      } catch (...) {
      }
      refuse(res, 500, what);
    });
    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      if (res.body.empty() && !res.has_header("Content-Length")) {
        std::string text = res.status == 404 ? "not found" : "error " + std::to_string(res.status);
        if (!res.has_header(kErrorHeader)) res.set_header(kErrorHeader, text);
        res.set_content(text + "\n", "text/plain; charset=utf-8");
      }
    });
  }

  void html(httplib::Response& res, const std::string& body, int status = 200) {
    sendExact(res, status, "text/html; charset=utf-8", body);
  }

  PageContext pageContext(const httplib::Request& req) { return {catalog, state, safeHostUrl(req, baseUrl(sitePort))}; }

  bool controlAllowed(const httplib::Request& req, httplib::Response& res) {
    if (isLoopback(req.remote_addr)) return true;
    refuse(res, 403, "the control endpoint answers on loopback only");
    return false;
  }

  void routeSite() {
    common(site, "site", &sitePort);
    site.Get("/",
             [this](const httplib::Request& req, httplib::Response& res) { html(res, indexPage(pageContext(req))); });
    site.Get("/list/game", [this](const httplib::Request& req, httplib::Response& res) {
      html(res, gameListPage(pageContext(req)));
    });
    site.Get("/list/mod", [this](const httplib::Request& req, httplib::Response& res) {
      html(res, addResourcePage(pageContext(req), req.get_param_value("mc")));
    });
    site.Get("/ziyuan/([^/]*)", [this](const httplib::Request& req, httplib::Response& res) {
      auto page = detailPage(pageContext(req), req.matches[1].str(), req.get_param_value("view") == "full");
      if (page)
        html(res, *page);
      else
        html(res, statusPage(404, "资源不存在"), 404);
    });
    site.Get("/wish/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      html(res, wishPage(req.matches[1].str()));
    });
    site.Get("/cloud/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      html(res, cloudPage(pageContext(req), req.matches[1].str(), req.get_param_value("t")));
    });
    site.Get("/work",
             [this](const httplib::Request& req, httplib::Response& res) { html(res, worksPage(pageContext(req))); });
    site.Get("/homepage/server.html",
             [this](const httplib::Request&, httplib::Response& res) { html(res, serversPage()); });
    site.Get("/feedback/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      html(res, feedbackPage(req.matches[1].str(), false));
    });
    site.Post("/feedback/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      html(res, feedbackPage(req.matches[1].str(), true));
    });
    // Browsers ask for it with every page; an empty answer keeps that out of the error lines.
    site.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    site.Get("/qqLogin.do", [this](const httplib::Request&, httplib::Response& res) { html(res, loginPage()); });
    site.Get(R"(/head/avatar\.([a-z]+))", [](const httplib::Request& req, httplib::Response& res) {
      if (auto img = headImage(req.matches[1].str()))
        sendExact(res, 200, img->contentType, img->bytes);
      else
        refuse(res, 404, "no such picture");
    });
    site.Get("/test/script-error",
             [this](const httplib::Request&, httplib::Response& res) { html(res, scriptErrorPage()); });
    site.Get("/test/broken-frame",
             [this](const httplib::Request&, httplib::Response& res) { html(res, brokenFramePage()); });
    site.Get(R"(/test/status/(\d{3}))", [this](const httplib::Request& req, httplib::Response& res) {
      int status = std::stoi(req.matches[1].str());
      if (status < 200 || status > 599) status = 400;
      html(res, statusPage(status, "status " + std::to_string(status)), status);
    });
    // A 302 to `to`, or to itself when there is none (a loop): how clients treat redirects.
    const auto redirect = [](const httplib::Request& req, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", req.has_param("to") ? req.get_param_value("to") : req.path);
      res.set_content("redirect\n", "text/plain");
    };
    site.Get("/test/redirect", redirect);
    site.Post("/test/redirect", redirect);
    // <n> bytes of "x" (at most 64 MiB), to any method: how clients treat oversized answers.
    const auto bytes = [](const httplib::Request& req, httplib::Response& res) {
      const std::size_t n = std::min<std::size_t>(std::stoul(req.matches[1].str()), std::size_t{64} << 20);
      res.set_content(std::string(n, 'x'), "application/octet-stream");
    };
    site.Get(R"(/test/bytes/(\d{1,9}))", bytes);
    site.Post(R"(/test/bytes/(\d{1,9}))", bytes);
    site.Get("/test/never-loads", [this](const httplib::Request&, httplib::Response& res) {
      // The head arrives, the rest never does: the browser stays in its loading state until
      // it gives up or the server stops (at most ten minutes, to stay bounded).
      res.set_header("Cache-Control", "no-store");
      res.set_chunked_content_provider("text/html; charset=utf-8", [this](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) {
          std::string head = neverLoadsHead();
          return sink.write(head.data(), head.size());
        }
        auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        while (!stopping && sink.is_writable() && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return false;
      });
    });
    site.Get("/files/(.+)", [this](const httplib::Request& req, httplib::Response& res) {
      serveFile(req, res, req.matches[1].str(), filesFolder(options.root), true);
    });
    site.Post("/interface.do", [this](const httplib::Request& req, httplib::Response& res) {
      // The program always says what its body is; without this header the real servers do
      // not read the fields at all.
      std::string type = req.get_header_value("Content-Type");
      type = type.substr(0, type.find(';'));
      while (!type.empty() && type.back() == ' ') type.pop_back();
      std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
      if (type != "application/x-www-form-urlencoded")
        return refuse(res, 400, "bad request: Content-Type must be application/x-www-form-urlencoded");
      std::string error;
      auto form = parseFormBody(req.body, error);
      if (!form) return refuse(res, 400, "bad request: " + error);
      if (!form->fields.empty() && form->fields[0].key == "act") {
        if (auto f = state.takeFault("act=" + form->fields[0].value)) {
          res.set_header(kFaultHeader, "1");
          if (f->delayMs > 0) pause(std::chrono::milliseconds(f->delayMs));
          if (f->status > 0) return refuse(res, f->status, "fault: status " + std::to_string(f->status));
          if (f->reply) return sendExact(res, 200, "text/plain; charset=GBK", wireText(*f->reply));
        }
      }
      InterfaceReply reply = handleInterfaceAction(*form, state, catalog, safeHostUrl(req, baseUrl(sitePort)));
      if (!reply.error.empty()) res.set_header(kErrorHeader, reply.error);
      if (!reply.uploadCode.empty()) res.set_header(kUploadHeader, reply.uploadCode);
      sendExact(res, reply.status, reply.contentType, reply.body);
    });

    // Test and curiosity endpoints; the control endpoint refuses anyone but loopback.
    site.Get("/_log", [this](const httplib::Request& req, httplib::Response& res) {
      if (!controlAllowed(req, res)) return;
      sendExact(res, 200, "application/json",
                state.log().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    });
    site.Delete("/_log", [this](const httplib::Request& req, httplib::Response& res) {
      if (!controlAllowed(req, res)) return;
      state.clearLog();
      sendExact(res, 200, "text/plain", "ok");
    });
    site.Post("/_control/clear-log", [this](const httplib::Request& req, httplib::Response& res) {
      if (!controlAllowed(req, res)) return;
      state.clearLog();
      sendExact(res, 200, "text/plain", "ok");
    });
    site.Post("/_control/fault", [this](const httplib::Request& req, httplib::Response& res) {
      if (!controlAllowed(req, res)) return;
      auto j = nlohmann::json::parse(req.body, nullptr, false);
      if (!j.is_object() || !j.contains("name") || !j["name"].is_string() || j["name"].get<std::string>().empty())
        return refuse(res, 400, "expected {\"name\": \"...\", \"fault\": {...}}");
      const std::string name = j["name"].get<std::string>();
      const bool isAction = name.rfind("act=", 0) == 0;
      if (isAction && !isInterfaceAction(name.substr(4))) return refuse(res, 400, "no such interface action: " + name);
      if (!isAction && name != "report" && !bw::isSafeFileName(name))
        return refuse(res, 400, "not a file name: " + name);
      if (!j.contains("fault") || j["fault"].is_null() || (j["fault"].is_object() && j["fault"].empty())) {
        state.removeFault(name);
        return sendExact(res, 200, "text/plain", "ok");
      }
      std::string error;
      auto fault = parseFault(j["fault"], isAction || name == "report" ? FaultTarget::Reply : FaultTarget::File, error);
      if (!fault) return refuse(res, 400, error);
      state.setFault(name, *fault);
      sendExact(res, 200, "text/plain", "ok");
    });
    site.Post("/_control/clear-faults", [this](const httplib::Request& req, httplib::Response& res) {
      if (!controlAllowed(req, res)) return;
      state.clearFaults();
      sendExact(res, 200, "text/plain", "ok");
    });
    site.Post("/_control/soft-update", [this](const httplib::Request& req, httplib::Response& res) {
      if (!controlAllowed(req, res)) return;
      state.setSoftUpdateReply(req.body);
      sendExact(res, 200, "text/plain", "ok");
    });
  }

  void routeJava() {
    common(java, "java", &javaPort);
    java.Get("/(.+)", [this](const httplib::Request& req, httplib::Response& res) {
      serveFile(req, res, req.matches[1].str(), javaFolder(options.root), false);
    });
    java.Get("/", [](const httplib::Request&, httplib::Response& res) {
      sendExact(res, 200, "text/plain",
                std::string("Java runtime archives: /") + kJavaArchive64 + " /" + kJavaArchive32 + "\n");
    });
  }

  void routeReport() {
    common(report, "report", &reportPort);
    report.Post("/report/([A-Za-z0-9_-]{1,32})", [this](const httplib::Request& req, httplib::Response& res) {
      if (auto f = state.takeFault("report")) {
        res.set_header(kFaultHeader, "1");
        if (f->delayMs > 0) pause(std::chrono::milliseconds(f->delayMs));
        if (f->status > 0) return refuse(res, f->status, "fault: status " + std::to_string(f->status));
        if (f->reply) return sendExact(res, 200, "text/plain", *f->reply);
      }
      auto j = nlohmann::json::parse(req.body, nullptr, false);
      if (!j.is_object()) return refuse(res, 400, "a report is one JSON object");
      sendExact(res, 200, "text/plain", "ok");
    });
    report.Get("/", [](const httplib::Request&, httplib::Response& res) {
      sendExact(res, 200, "text/plain", "report server: POST /report/<kind> with a JSON object\n");
    });
  }
};

Servers::Servers(const Options& options, const SampleCatalog& catalog, ServerState& state)
    : impl_(std::make_unique<Impl>(options, catalog, state)) {
  impl_->routeSite();
  impl_->routeJava();
  impl_->routeReport();
}

Servers::~Servers() { stop(); }

void Servers::bind() {
  auto bindOne = [&](httplib::Server& s, int wanted, int& bound, const char* what) {
    if (wanted == 0) {
      bound = s.bind_to_any_port(impl_->options.host);
      if (bound <= 0)
        throw std::runtime_error(std::string("cannot bind the ") + what + " server on " + impl_->options.host);
    } else {
      if (!s.bind_to_port(impl_->options.host, wanted))
        throw std::runtime_error(std::string("cannot bind the ") + what + " server to " + impl_->options.host + ":" +
                                 std::to_string(wanted));
      bound = wanted;
    }
  };
  bindOne(impl_->site, impl_->options.sitePort, impl_->sitePort, "site");
  bindOne(impl_->java, impl_->options.javaPort, impl_->javaPort, "Java");
  bindOne(impl_->report, impl_->options.reportPort, impl_->reportPort, "report");
}

void Servers::start() {
  Impl& d = *impl_;
  d.siteThread = std::thread([&d] { d.listen(d.site, d.siteEnded); });
  d.javaThread = std::thread([&d] { d.listen(d.java, d.javaEnded); });
  d.reportThread = std::thread([&d] { d.listen(d.report, d.reportEnded); });
  // The library's stop() only reaches a server whose listen loop has begun; one stopped
  // before that would go on accepting for ever. So "listening" is said only once all three
  // loops run, and a stop right after the URLs are printed always ends the process.
  while (!((d.site.is_running() || d.siteEnded) && (d.java.is_running() || d.javaEnded) &&
           (d.report.is_running() || d.reportEnded)))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Servers::stop() {
  if (!impl_) return;
  Impl& d = *impl_;
  d.stopping = true;
  const std::tuple<httplib::Server*, std::atomic<bool>*, std::thread*> servers[] = {
      {&d.site, &d.siteEnded, &d.siteThread},
      {&d.java, &d.javaEnded, &d.javaThread},
      {&d.report, &d.reportEnded, &d.reportThread}};
  for (auto [server, ended, thread] : servers) {
    if (!thread->joinable()) continue;  // never started (a bind failed)
    // The library stops only a running loop, and only once (a second stop of the same loop
    // trips its assertion): wait for the loop to run, ask once, wait for it to end.
    bool asked = false;
    while (!*ended) {
      if (!asked && server->is_running()) {
        server->stop();
        asked = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    thread->join();
  }
}

std::string Servers::siteUrl() const { return impl_->baseUrl(impl_->sitePort); }
std::string Servers::javaUrl() const { return impl_->baseUrl(impl_->javaPort); }
std::string Servers::reportUrl() const { return impl_->baseUrl(impl_->reportPort); }

}  // namespace devserver
