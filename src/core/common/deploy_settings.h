#pragma once
// Where the maker's servers are. Read from deploy.ini beside the executables, or from the
// file that BLOCKWRIGHT_DEPLOY names for one run; defaults point at the local devserver.
#include <filesystem>
#include <string>

namespace bw {

inline constexpr int kDefaultSitePort = 8080;    // catalog site, interface, login, files
inline constexpr int kDefaultJavaPort = 8081;    // the Java download server's fixed port
inline constexpr int kDefaultReportPort = 8082;  // report server

struct DeploySettings {
  std::string catalogUrl = "http://127.0.0.1:8080";    // catalog site pages
  std::string interfaceUrl = "http://127.0.0.1:8080";  // "/interface.do?"
  std::string loginUrl = "http://127.0.0.1:8080";      // "/qqLogin.do?..."
  std::string reportUrl = "http://127.0.0.1:8082";     // usage reports
  std::string javaUrl = "http://127.0.0.1:8081";       // Java runtime archives
  std::filesystem::path source;                        // the file read, empty for defaults
  std::string problem;  // why a deploy.ini that is there could not be read (defaults used)

  // Bounds on interface requests ([Timeouts] Connect, Total, in seconds): a server that
  // hangs must not hold a report, the update check or the user interface for ever.
  long connectTimeoutSec = 15;
  long totalTimeoutSec = 60;
};

// Reads `file` ([Servers] keys Catalog, Interface, Login, Report, Java; [Timeouts] Connect,
// Total). A missing or unreadable file, a key without a http(s) URL or a time-out that is not
// a positive number keeps the default, with a trace line.
DeploySettings loadDeploySettings(const std::filesystem::path& file);

// Host (an IPv6 address without its brackets) and port of a server URL; `defaultPort` when
// the URL names none. False when the URL has no usable host or port.
bool urlHostPort(const std::string& url, int defaultPort, std::string& host, int& port);

// Lies beside the programs when the system's package manager installed them. Such an
// installation is the package manager's to change: the program does not replace itself,
// and its settings live in the system's configuration folder rather than beside it.
inline constexpr const char* kPackageMarkerFile = "package-managed";
inline constexpr const char* kPackageConfigDir = "/etc/blockwright";
bool installedByPackage(const std::filesystem::path& exeDir);

// The file for this run: $BLOCKWRIGHT_DEPLOY when set, else deploy.ini in the package's
// configuration folder for a package installation, else exeDir/deploy.ini.
std::filesystem::path deploySettingsPath(const std::filesystem::path& exeDir);

}  // namespace bw
