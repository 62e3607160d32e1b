#pragma once
// Tfrm_Setting: where packs and downloads go, and the wipe of all program data.
#include "core/workflow/settings_presenter.h"
#include "gui/windows/dialog_frame.h"

class QComboBox;

namespace bw::gui {

class Tfrm_Setting : public BorderlessDialog {
  Q_OBJECT

 public:
  // With `deletions`, a wipe removes the packs on their worker while the dialog says so.
  Tfrm_Setting(AppContext& ctx, UserPrompt& prompt, PlatformPort& platform, PackStore* store, PackDeletions* deletions,
               QWidget* parent);
  // True when the user wiped all program data (the program must end).
  bool wiped() const { return wiped_; }
  QComboBox* locations() const { return cmb_; }

 public slots:
  // Refused while a wipe runs: its end closes the dialog.
  void reject() override;

 private:
  void browseFolder();
  void startWipe();

  SettingsPresenter presenter_;
  QComboBox* cmb_ = nullptr;
  bool wiped_ = false;
};

}  // namespace bw::gui
