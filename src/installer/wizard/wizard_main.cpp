// install-wizard: the window of the installer. `install` runs it when there is a display and
// the installation needs the user's choices; it never runs on its own for silent modes.
//
//   install-wizard --installer FILE [--program-running]
//   install-wizard --already-running
#include <QApplication>
#include <cstring>
#include <iostream>

#include "installer/wizard/main_frm.h"
#include "installer/wizard/wizard_controls.h"

int main(int argc, char** argv) {
  using namespace bw::installer;
  std::filesystem::path installer;
  bool programRunning = false, alreadyRunning = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--installer") == 0 && i + 1 < argc)
      installer = argv[++i];
    else if (std::strcmp(argv[i], "--program-running") == 0)
      programRunning = true;
    else if (std::strcmp(argv[i], "--already-running") == 0)
      alreadyRunning = true;
  }
  if (installer.empty() && !alreadyRunning) {
    std::cerr << "install-wizard is started by install\n";
    return 2;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(kWizardAppTitle);
  if (alreadyRunning) {
    showMessageBox(nullptr, kAlreadyRunningText, kPromptCaption, bw::PromptKind::Information);
    return 1;
  }

  InstallerState state;
  initInstallerState(state, installer, SystemPaths::fromEnvironment());
  checkInstalled(state);  // `install` has started an up-to-date copy already; this sets the versions
  state.programRunning = state.upgrading && programRunning;
  // A damaged download says so before any page shows.
  if (std::string error = checkPayload(state); !error.empty()) {
    showMessageBox(nullptr, QString::fromStdString(error), kPromptCaption, bw::PromptKind::Error);
    return 1;
  }
  TMain_Frm window(state);
  window.show();
  return QApplication::exec();
}
