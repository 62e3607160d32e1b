// uninstall: removes the installed program and everything the installer registered.
#include <unistd.h>

#include <iostream>
#include <string>

#include "installer/registration.h"

int main(int argc, char** argv) {
  using namespace bw::installer;
  bool yes = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--yes" || a == "-y")
      yes = true;
    else {
      std::cout << "Usage: uninstall [--yes]\n";
      // --help or -h prints the usage and exits 0. Any other unknown argument exits 2 before
      // anything is looked up.
      return a == "--help" || a == "-h" ? 0 : 2;
    }
  }
  SystemPaths paths = SystemPaths::fromEnvironment();
  std::error_code ec;
  // Either the install record or the manifest is enough to go on. The error_code keeps a failed
  // check from throwing and counts as the file being absent.
  if (!std::filesystem::exists(paths.installRecord(), ec) && !std::filesystem::exists(paths.manifestFile(), ec)) {
    std::cout << kDisplayName << " 未安装。\n";
    return 1;
  }
  if (!yes) {
    // Without --yes and with no terminal on standard input there is nobody to answer, so it exits
    // 2 instead of reading.
    if (!::isatty(0)) {
      std::cerr << "uninstall: add --yes to remove " << kDisplayName << " without a terminal\n";
      return 2;
    }
    std::cout << "卸载" << kDisplayName << "？您的整合包和下载的资源会保留。[y/N] " << std::flush;
    std::string answer;
    std::getline(std::cin, answer);
    // Only a single y or Y confirms; an empty line or the end of input cancels with 1.
    if (answer != "y" && answer != "Y") return 1;
  }
  UninstallResult r = uninstallAll(paths);
  std::cout << kDisplayName << " 已卸载（删除 " << r.removedFiles << " 个文件";
  if (r.failed > 0) std::cout << "，" << r.failed << " 个文件无法删除";
  std::cout << "）。\n";
  return r.failed > 0 ? 1 : 0;
}
