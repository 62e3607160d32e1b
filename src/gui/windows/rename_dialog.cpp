/*
 * Builds the rename dialog: a caption, a line edit seeded with the pack's current name, and a
 * button that hands the edited text to RenamePresenter. The dialog closes with accept only when
 * the presenter takes the name.
 */
#include "gui/windows/rename_dialog.h"

#include <QLabel>
#include <QLineEdit>

#include "gui/controls/ko_button.h"
#include "gui/windows/widgets.h"

namespace bw::gui {

namespace {

constexpr int kWidth = 700, kHeight = 230;
constexpr auto kRenamePlaces = framedPlaces(kWidth, {
                                                        {"Label1", 60, 55, 580, 30},
                                                        {"edt_gamename", 60, 100, 440, 36},
                                                        {"btn_ok", 540, 103, 80, 30},
                                                    });

}  // namespace

Tfrm_rename::Tfrm_rename(AppContext& ctx, UserPrompt& prompt, PlatformPort* platform, PackStore& store,
                         const std::string& imID, const std::string& imName, QWidget* parent)
    : BorderlessDialog(parent, "frm_rename", QStringLiteral("修改名字"), QSize(kWidth, kHeight)),
      presenter_(ctx, prompt, platform, store, imID, imName) {
  auto* label = new QLabel(QStringLiteral("为你的整合包改一个炸天的名字吧!"), this);
  label->setObjectName("Label1");
  label->setFont(programFont(12));
  edit_ = new QLineEdit(QString::fromStdString(presenter_.currentName()), this);
  edit_->setObjectName("edt_gamename");
  // The limit counts characters as a reader sees them; Qt's own limit counts UTF-16 units,
  // which would let half as many characters outside the basic plane through.
  connect(edit_, &QLineEdit::textEdited, this, [this](const QString& text) {
    // The cut and uncut texts are compared by their UTF-8 byte sizes, and the edit is replaced
    // only when something was cut. Because setText does not emit textEdited, the replacement does
    // not trigger this handler again.
    const std::string cut = cutToChars(text.toStdString(), RenamePresenter::kMaxNameChars);
    if (cut.size() != text.toStdString().size()) {
      const int cursor = edit_->cursorPosition();
      edit_->setText(QString::fromStdString(cut));
      // The old cursor may sit past the shortened text. For example, a cursor at 40 in a text cut
      // to 30 characters ends up at the end.
      edit_->setCursorPosition(std::min(cursor, static_cast<int>(edit_->text().size())));
    }
  });
  TKOButton* ok = makeButton(this, "btn_ok", QStringLiteral("修改游戏名称"), "btn_sub", {}, QStringLiteral("修改"));
  connect(ok, &TKOButton::OnClick, this, [this] {
    if (presenter_.btn_okClick(edit_->text().toStdString())) accept();
  });
  // Pressing Enter in the edit is forwarded into OnClick, so it takes exactly the button's path.
  connect(edit_, &QLineEdit::returnPressed, ok, &TKOButton::OnClick);
  // This runs after every child is made, because the table addresses them by object name.
  place(kRenamePlaces);
}

}  // namespace bw::gui
