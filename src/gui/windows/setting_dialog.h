#pragma once
// Tfrm_Setting: where packs and downloads go, and the wipe of all program data.
#include "core/workflow/settings_presenter.h"
#include "gui/windows/dialog_frame.h"

class QComboBox;

namespace bw::gui {

class Tfrm_Setting : public BorderlessDialog {
  Q_OBJECT

 public:
  Tfrm_Setting(AppContext& ctx, UserPrompt& prompt, PlatformPort& platform, PackStore* store, QWidget* parent);
  // True when the user wiped all program data (the program must end).
  bool wiped() const { return wiped_; }
  QComboBox* locations() const { return cmb_; }

 private:
  void browseFolder();

  SettingsPresenter presenter_;
  QComboBox* cmb_ = nullptr;
  bool wiped_ = false;
};

}  // namespace bw::gui
