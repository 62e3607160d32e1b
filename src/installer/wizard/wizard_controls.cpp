/*
 * Builds the wizard's controls from the program's own button, message box, artwork and font, so
 * the window code only deals in QWidget, QPixmap, QFont and PromptKind.
 */
#include "installer/wizard/wizard_controls.h"

#include "gui/base/art.h"
#include "gui/controls/fonts.h"
#include "gui/controls/ko_button.h"
#include "gui/controls/message_box.h"

namespace bw::installer {

QWidget* makeImageButton(QWidget* parent, const char* name, const QString& caption, const QString& picture,
                         const QRect& geometry, const QFont& font) {
  auto* button = new gui::TKOButton(parent);
  button->setObjectName(name);
  button->SetButtonStyle(gui::bsNoFrame);
  QRect place = geometry;
  if (!picture.isEmpty()) {
    QPixmap strip = gui::artPixmap(picture);
    button->SetOneImage(true);
    button->SetImage(strip);
    // The strip holds four looks side by side, so one frame is a quarter of its width: a 720-pixel
    // strip gives a 180-pixel-wide button. A missing picture keeps the geometry's own size.
    if (!strip.isNull()) place.setSize(QSize(strip.width() / 4, strip.height()));
  }
  button->setGeometry(place);
  button->setFont(font);
  button->SetFontColor(Qt::white);
  button->SetAlignment(Qt::AlignHCenter);
  button->SetCaption(caption);
  button->SetShowCaption(!caption.isEmpty());
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

void onClicked(QWidget* button, QObject* context, const std::function<void()>& fn) {
  // The cast expects a widget made by makeImageButton; passing `context` ends the connection once
  // that object is destroyed.
  QObject::connect(static_cast<gui::TKOButton*>(button), &gui::TKOButton::OnClick, context, fn);
}

void showMessageBox(QWidget*, const QString& text, const QString& caption, PromptKind kind) {
  // PromptKind is passed on as its int value, so its order has to match the kinds ShowMessageBox
  // knows.
  gui::ShowMessageBox(caption, text, static_cast<int>(kind));
}

QPixmap wizardPicture(const QString& name) { return gui::artPixmap(name); }

QFont wizardFont(int pixelSize, bool bold) { return gui::yaheiPixelFont(pixelSize, bold); }

}  // namespace bw::installer
