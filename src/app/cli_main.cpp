// blockwright-cli: the terminal front end of Blockwright. The same core as the desktop
// program, driven by commands; messages and questions go to the terminal.
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "cli_commands.h"
#include "cli_session.h"
#include "core/common/util.h"

namespace {

void printUsage(std::ostream& out) {
  out << "Usage: blockwright-cli [--yes] COMMAND [ARGS] [-- ARGS]\n"
         "\n"
         "Commands:\n"
         "  paths                     the folders, settings and server addresses in use\n"
         "  location [PATH]           the offered download locations and the chosen one;\n"
         "                            with PATH (an existing writable folder) choose it\n"
         "  list                      the packs, as the pack list shows them\n"
         "  create [--timeout S] LINK...\n"
         "                            make a pack from catalog links (bwpk://down=...),\n"
         "                            download and unpack it (also: --link LINK)\n"
         "  import [--timeout S] CODE  show a shared pack and make it (asks first)\n"
         "  run NAME                  start the game of a pack\n"
         "  rename OLD NEW            give a pack a new name\n"
         "  delete NAME               delete a pack (asks first)\n"
         "  resume [--timeout S]      finish the downloads and packs left from earlier runs\n"
         "  --version                 the program version\n"
         "  --help                    this text\n"
         "\n"
         "Options:\n"
         "  --yes                     answer yes to every question\n"
         "  --timeout S               give up waiting after S seconds (default: wait until\n"
         "                            done; Ctrl-C stops at any time, `resume` goes on later)\n"
         "\n"
         "Exit status: 0 done, 1 refused or failed (the message says why), 2 wrong usage.\n";
}

// Ctrl-C ends the run as the default action would, but first ends the progress line and
// says how to go on. Everything written so far is already safe on disk: downloads and packs
// left unfinished are taken up again by `resume`.
void stopOnSignal(int signal) {
  static const char started[] =
      "\nblockwright-cli: stopped (unfinished downloads and packs go on with `blockwright-cli resume`)\n";
  static const char nothing[] = "\nblockwright-cli: stopped (nothing was started)\n";
  const bool any = bwcli::workStarted != 0;
  ssize_t written = ::write(STDERR_FILENO, any ? started : nothing, any ? sizeof started - 1 : sizeof nothing - 1);
  (void)written;
  ::_exit(128 + signal);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGINT, stopOnSignal);
  std::signal(SIGTERM, stopOnSignal);
  std::vector<std::string> args;
  bool yes = false;
  // Options end at "--": what follows is links and names as given, even "--yes" or "--help".
  std::size_t optionsEnd = std::string::npos;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (optionsEnd == std::string::npos && a == "--")
      optionsEnd = args.size();
    else if (optionsEnd == std::string::npos && (a == "--yes" || a == "-y"))
      yes = true;
    else
      args.push_back(a);
  }
  if (optionsEnd == std::string::npos) optionsEnd = args.size();
  if (args.empty()) {
    printUsage(std::cerr);
    return bwcli::kExitUsage;
  }
  std::string cmd = args.front();
  args.erase(args.begin());
  bool cmdIsOption = optionsEnd > 0;
  optionsEnd = optionsEnd > 0 ? optionsEnd - 1 : 0;
  if (cmd == "version" || (cmdIsOption && cmd == "--version")) {
    std::string v = bw::fileVersionText(bw::executablePath(), false);
    std::cout << "blockwright-cli " << (v.empty() ? "(unversioned)" : v) << '\n';
    return bwcli::kExitOk;
  }
  // "create --help" asks for help too, and must not be read as a link or a pack name.
  bool help = false;
  for (std::size_t i = 0; i < optionsEnd && i < args.size(); ++i) help |= args[i] == "--help" || args[i] == "-h";
  if (help || cmd == "help" || (cmdIsOption && (cmd == "--help" || cmd == "-h"))) {
    printUsage(std::cout);
    return bwcli::kExitOk;
  }
  const bwcli::Command* command = bwcli::findCommand(cmd);
  if (!command) {
    std::cerr << "blockwright-cli: unknown command '" << cmd << "' (see --help)\n";
    return bwcli::kExitUsage;
  }
  return command->run(args, yes);
}
