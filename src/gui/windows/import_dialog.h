#pragma once
// Importing a shared pack: Tfrm_ImportGame asks for the extraction code, Tfrm_showImportList
// shows what the code brought before the pack is made.
#include <functional>
#include <string>
#include <vector>

#include "core/common/records.h"
#include "core/common/user_prompt.h"
#include "gui/windows/dialog_frame.h"

class QLineEdit;

namespace bw::gui {

class TKOButton;

class Tfrm_ImportGame : public BorderlessDialog {
  Q_OBJECT

 public:
  static constexpr int kMaxCodeChars = 64;

  // `send` starts the request for a code; its answer comes back through setOkEnabled and
  // close (the main window forwards it while this dialog is open).
  Tfrm_ImportGame(std::function<void(const std::string&)> send, UserPrompt& prompt, QWidget* parent);

  void setOkEnabled(bool enabled);
  QLineEdit* codeEdit() const { return edit_; }
  TKOButton* okButton() const { return ok_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void btn_okClick();

  std::function<void(const std::string&)> send_;
  UserPrompt& prompt_;
  QLineEdit* edit_ = nullptr;
  TKOButton* ok_ = nullptr;
};

class Tfrm_showImportList : public BorderlessDialog {
  Q_OBJECT

 public:
  Tfrm_showImportList(const std::string& packName, const std::string& creatorName,
                      const std::vector<TMCCollShowData>& rows);

 signals:
  void confirmed();
  void cancelled();
};

}  // namespace bw::gui
