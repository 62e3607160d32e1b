#pragma once
// The main window as its logic sees it. Controls are addressed by their names (the desktop
// program gives its widgets the same object names); every method does nothing by default, so
// a front end implements what it shows: the desktop window everything, the terminal the
// lists and progress, a test what it records.
#include <cstdint>
#include <string>
#include <vector>

#include "core/common/records.h"

namespace bw {

// The navigation buttons of group 99, by their tags.
enum class NavButton : int {
  None = -1,
  btn_Mine = 0,
  btn_zhenhe = 1,
  btn_CloudSave = 2,
  KOButton14 = 3,
  KOButton16 = 4
};

class MainView {
 public:
  virtual ~MainView() = default;

  virtual void setText(const std::string& /*control*/, const std::string& /*text*/) {}
  virtual void setVisible(const std::string& /*control*/, bool /*visible*/) {}
  virtual void setEnabled(const std::string& /*control*/, bool /*enabled*/) {}
  // An image resource by name ("img_two_o", "gif_config", ...).
  virtual void setImage(const std::string& /*control*/, const std::string& /*resource*/) {}
  virtual void setHeadImage(const std::vector<std::uint8_t>& /*bytes*/) {}
  // The taskbar's progress, 0..100; "none" takes it away.
  virtual void setTaskbarProgress(int /*percent*/) {}
  virtual void setTaskbarStateNone() {}

  virtual void showPage(int /*index*/) {}
  virtual void setPressedNav(NavButton /*button*/) {}
  virtual void setRightLineHeight(int /*pixels*/) {}
  virtual void navigateCatalog(const std::string& /*path*/) {}
  virtual void navigateCloud(const std::string& /*path*/) {}

  // The pack list was refilled or a row changed: draw `rows` (the presenter owns them).
  virtual void showPackList(const std::vector<TMCCListData>& /*rows*/, bool /*deleteMode*/, bool /*renameMode*/) {}
  virtual void selectPackRow(int /*index*/) {}
  // The edit list of page 2 changed.
  virtual void showEditList(const std::vector<TMCEditCollData>& /*rows*/) {}

  // A pack finished its configuration (`ready`) or stopped short of it. Said once per
  // outcome, so a front end can tell a player who is looking elsewhere.
  virtual void packFinished(const std::string& /*packName*/, bool /*ready*/) {}

  // Brings the window to the front (a second start asked for it).
  virtual void activate() {}
  // Closes the main window, which ends the program.
  virtual void closeWindow() {}

  // Modal windows built over their own presenters. showSettingsDialog returns when the
  // dialog has closed: true when the user wiped all program data in it ("初始化软件"), after
  // which the program must end.
  virtual bool showSettingsDialog() { return false; }
  virtual void showRenameDialog(const std::string& /*imID*/, const std::string& /*imName*/) {}
  virtual void showAddResourceWindow() {}
  virtual void showResourceDetail(const std::string& /*resID*/) {}
  virtual void showImportDialog() {}
  // The import dialog while its request runs: "确定" enabled again, the dialog closed. A
  // dialog the user closed while waiting reports itself gone, and its result is dropped.
  virtual bool importDialogOpen() { return false; }
  virtual void enableImportOk() {}
  virtual void closeImportDialog() {}
  // The list window of a shared pack read by its code: what it holds, before it is made.
  virtual void showImportList(const std::string& /*packName*/, const std::string& /*creatorName*/,
                              const std::vector<TMCCollShowData>& /*rows*/) {}
  virtual void showWishingTree() {}
  virtual void showAbout() {}
  // Opens the login window without waiting; false when it could not be opened.
  virtual bool openLoginWindow() { return false; }
};

}  // namespace bw
