// blockwright-cli: the terminal front end of Blockwright.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "core/common/app_context.h"
#include "core/common/util.h"

namespace {

void printUsage() {
  std::cout << "Usage: blockwright-cli COMMAND [ARGS]\n"
               "\n"
               "Commands:\n"
               "  --version      print the program version\n"
               "  paths          print the folders, settings and server addresses in use\n"
               "  --help         this text\n";
}

int cmdPaths() {
  bw::AppContext ctx;
  bool hasLocation = bw::loadStartupConfig(ctx);
  auto show = [](const char* name, const std::string& value) {
    std::cout << "  " << name << std::string(16 - std::strlen(name), ' ') << (value.empty() ? "(not set)" : value)
              << '\n';
  };
  std::cout << "Folders\n";
  show("program", ctx.exeDir.string());
  show("data", ctx.dataDir.string());
  show("config", ctx.configPath().string());
  show("database", ctx.databasePath().string());
  show("packs", ctx.packsRoot.string());
  show("resources", ctx.resourcesDir.string());
  std::cout << "Settings\n";
  show("version", ctx.appVersion);
  show("download root", hasLocation ? ctx.packsRoot.parent_path().string() : std::string());
  show("user", ctx.tempUserName);
  show("area", std::to_string(ctx.areaId));
  show("new user", std::to_string(ctx.isNewUser));
  std::cout << "Servers" << (ctx.servers.source.empty() ? " (built-in defaults)" : " (" + ctx.servers.source.string() + ")")
            << '\n';
  show("catalog", ctx.servers.catalogUrl);
  show("interface", ctx.servers.interfaceUrl);
  show("login", ctx.servers.loginUrl);
  show("report", ctx.servers.reportUrl);
  show("java", ctx.servers.javaUrl);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    printUsage();
    return 2;
  }
  std::string cmd = argv[1];
  if (cmd == "--version" || cmd == "version") {
    std::string v = bw::fileVersionText(bw::executablePath(), false);
    std::cout << "blockwright-cli " << (v.empty() ? "(unversioned)" : v) << '\n';
    return 0;
  }
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    printUsage();
    return 0;
  }
  if (cmd == "paths") return cmdPaths();
  std::cerr << "blockwright-cli: unknown command '" << cmd << "' (see --help)\n";
  return 2;
}
