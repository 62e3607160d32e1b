#include "support/devserver_process.h"

#include <curl/curl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <thread>

#include "devserver/large_file.h"
#include "support/temp_dir.h"

namespace bwtest {

namespace {

int portOf(const std::string& url) {
  auto colon = url.rfind(':');
  return colon == std::string::npos ? 0 : std::stoi(url.substr(colon + 1));
}

std::string devserverBinary() {
  if (const char* dir = std::getenv("BW_TEST_BIN_DIR"); dir && *dir) return std::string(dir) + "/devserver";
  return std::string(BW_BIN_DIR) + "/devserver";
}

// Reads one line from `fd` within `timeout`; empty when none came.
std::string readLine(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
    if (poll(&p, 1, std::max(left, 1)) <= 0) continue;
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n <= 0) break;
    if (c == '\n') return line;
    line.push_back(c);
  }
  return {};
}

size_t collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

size_t collectHeader(char* data, size_t size, size_t n, void* user) {
  std::string line(data, size * n);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    (*static_cast<std::map<std::string, std::string>*>(user))[name] = value;
  }
  return size * n;
}

void expectOk(const HttpReply& r, const std::string& what) {
  if (r.status != 200)
    throw std::runtime_error("devserver " + what + " failed: " + std::to_string(r.status) + " " + r.body);
}

}  // namespace

HttpReply httpRequest(const std::string& method, const std::string& url, const std::string& body,
                      const std::vector<std::string>& headers, bool http10) {
  HttpReply reply;
  CURL* curl = curl_easy_init();
  if (!curl) return reply;
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (http10) curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
  if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  } else if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (!body.empty()) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
  }
  CURLcode rc = curl_easy_perform(curl);
  reply.complete = rc == CURLE_OK;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return reply;
}

std::string largeFileBytes(std::uint64_t offset, std::size_t length) {
  return devserver::largeFileBytes(offset, length);
}

DevServer::DevServer(const std::filesystem::path& root, std::vector<std::string> extraArgs)
    : root_(root), extraArgs_(std::move(extraArgs)) {
  start(0, 0, 0);
}

DevServer::~DevServer() { stop(); }

void DevServer::start(int sitePort, int javaPort, int reportPort) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> args = {devserverBinary(),         "--root",      root_.string(),           "--port",
                                   std::to_string(sitePort),  "--java-port", std::to_string(javaPort), "--report-port",
                                   std::to_string(reportPort)};
  args.insert(args.end(), extraArgs_.begin(), extraArgs_.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // A test that crashes must not leave its server running (and holding its output pipe).
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  std::string line = readLine(fds[0], std::chrono::seconds(30));
  close(fds[0]);
  pid_ = pid;
  auto j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_object() || !j.contains("siteUrl")) {
    stop();
    throw std::runtime_error("devserver did not start (" + args[0] + "): '" + line + "'");
  }
  siteUrl_ = j["siteUrl"].get<std::string>();
  javaUrl_ = j["javaUrl"].get<std::string>();
  reportUrl_ = j["reportUrl"].get<std::string>();
}

int DevServer::stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  // A server stuck in a delayed answer still ends within a moment; never hang a test run.
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return -1;
}

int DevServer::terminate() { return stop(); }

void DevServer::restart() {
  const int site = portOf(siteUrl_), java = portOf(javaUrl_), report = portOf(reportUrl_);
  stop();
  try {
    start(site, java, report);
  } catch (const std::exception&) {
    start(0, 0, 0);  // a port was taken meanwhile
  }
}

nlohmann::json DevServer::log() const {
  HttpReply r = httpRequest("GET", siteUrl_ + "/_log");
  expectOk(r, "/_log");
  return nlohmann::json::parse(r.body);
}

void DevServer::clearLog() { expectOk(httpRequest("POST", siteUrl_ + "/_control/clear-log"), "clear-log"); }

void DevServer::setFault(const std::string& fileName, const nlohmann::json& fault) {
  nlohmann::json body = {{"name", fileName}, {"fault", fault}};
  expectOk(httpRequest("POST", siteUrl_ + "/_control/fault", body.dump(), {"Content-Type: application/json"}), "fault");
}

void DevServer::clearFaults() { expectOk(httpRequest("POST", siteUrl_ + "/_control/clear-faults"), "clear-faults"); }

void DevServer::setSoftUpdateReply(const std::string& body) {
  expectOk(httpRequest("POST", siteUrl_ + "/_control/soft-update", body, {"Content-Type: text/plain"}), "soft-update");
}

std::filesystem::path DevServer::filesDir() const { return root_ / "files"; }

void DevServer::writeDeployIni(const std::filesystem::path& file) const {
  writeText(file, "[Servers]\nCatalog=" + siteUrl_ + "\nInterface=" + siteUrl_ + "\nLogin=" + siteUrl_ +
                      "\nReport=" + reportUrl_ + "\nJava=" + javaUrl_ + "\n");
}

std::string htmlUnescape(std::string s) {
  const std::pair<const char*, const char*> entities[] = {
      {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities)
    for (std::size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, std::strlen(from), to);
  return s;
}

std::string firstDownLink(const std::string& url, int type) {
  auto reply = httpRequest("GET", url);
  std::regex href("href=\"(bwpk://down=[^\"]*)\"");
  for (std::sregex_iterator it(reply.body.begin(), reply.body.end(), href), end; it != end; ++it) {
    std::string l = htmlUnescape((*it)[1].str());
    auto record = nlohmann::json::parse(l.substr(12));
    if (record.value("type", 0) == type && (type != 2 || record.value("zip", 0) == 0)) return l;
  }
  return {};
}

}  // namespace bwtest
