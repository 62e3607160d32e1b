/*
 * Declares the rename dialog, which owns its RenamePresenter and exposes the name edit.
 */
#pragma once
// Tfrm_rename: a new name for one pack.
#include "core/workflow/settings_presenter.h"
#include "gui/windows/dialog_frame.h"

class QLineEdit;

namespace bw::gui {

class Tfrm_rename : public BorderlessDialog {
  Q_OBJECT

 public:
  Tfrm_rename(AppContext& ctx, UserPrompt& prompt, PlatformPort* platform, PackStore& store, const std::string& imID,
              const std::string& imName, QWidget* parent);
  QLineEdit* nameEdit() const { return edit_; }

 private:
  RenamePresenter presenter_;
  // Set by the constructor and parented to the dialog.
  QLineEdit* edit_ = nullptr;
};

}  // namespace bw::gui
