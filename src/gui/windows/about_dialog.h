#pragma once
// TAboat_Frm: the program's name, its version and what it is built on.
#include <string>

#include "core/workflow/platform_port.h"
#include "gui/windows/dialog_frame.h"

namespace bw::gui {

class TAboat_Frm : public BorderlessDialog {
  Q_OBJECT

 public:
  // `site`: the maker's web site that Label2 shows and opens.
  TAboat_Frm(const std::string& appVersion, const std::string& site, PlatformPort& platform, QWidget* parent);

  static constexpr const char* kEngineSite = "https://curl.se/";

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  PlatformPort& platform_;
  std::string site_;
};

}  // namespace bw::gui
