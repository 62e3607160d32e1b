/*
 * Two dialogs on the borderless frame handle importing a shared pack. Tfrm_ImportGame takes the
 * extraction code in a line edit. The field shows a hint as real text while it is empty and
 * unfocused, and trims typed input to kMaxCodeChars characters. A code that passes the check goes
 * to the send callback, and OK stays disabled until the caller turns it back on through
 * setOkEnabled. Tfrm_showImportList is a top-level window that deletes itself on close; it lists
 * the pack's rows and turns every way of closing into either confirmed or cancelled.
 */
#include "gui/windows/import_dialog.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include "core/assembly/share_import.h"
#include "core/workflow/settings_presenter.h"
#include "gui/controls/ko_button.h"
#include "gui/windows/widgets.h"

namespace bw::gui {

namespace {

// The hint is stored as the field's actual text, so every read compares against it: eventFilter
// swaps it in and out on focus changes, and btn_okClick treats it as an empty code.
const QString kPlaceholder = QStringLiteral("输入提取码");

constexpr int kCodeWidth = 700, kCodeHeight = 230;
constexpr auto kImportGamePlaces = framedPlaces(kCodeWidth, {
                                                                {"Label1", 60, 50, 580, 30},
                                                                {"edt_Code", 60, 95, 440, 36},
                                                                {"btn_ok", 540, 98, 80, 30},
                                                                {"Label2", 60, 150, 580, 30},
                                                            });

constexpr int kListWidth = 700, kListHeight = 500;
constexpr auto kImportListPlaces = framedPlaces(kListWidth, {
                                                                {"Panel1", 0, 30, kListWidth, 50},
                                                                {"Label1", 480, 0, 40, 50},
                                                                {"Label2", 525, 0, 160, 50},
                                                                {"MCCollectionShow1", 0, 80, kListWidth, 360},
                                                                {"btn_Cancel", 530, 458, 65, 27},
                                                                {"KOButton1", 610, 458, 65, 27},
                                                            });

}  // namespace

Tfrm_ImportGame::Tfrm_ImportGame(std::function<void(const std::string&)> send, UserPrompt& prompt, QWidget* parent)
    : BorderlessDialog(parent, "frm_ImportGame", QStringLiteral("导入游戏"), QSize(kCodeWidth, kCodeHeight)),
      send_(std::move(send)),
      prompt_(prompt) {
  closeButton()->setToolTip(QStringLiteral("关闭"));
  auto* line1 = new QLabel(QStringLiteral("输入提取码,立即下载对应资源!"), this);
  line1->setObjectName("Label1");
  line1->setFont(programFont(12));
  edit_ = new QLineEdit(kPlaceholder, this);
  edit_->setObjectName("edt_Code");
  edit_->installEventFilter(this);
  // Counted in characters, as the user sees them (not UTF-16 units).
  connect(edit_, &QLineEdit::textEdited, this, [this](const QString& text) {
    const std::string cut = cutToChars(text.toStdString(), kMaxCodeChars);
    if (cut.size() != text.toStdString().size()) edit_->setText(QString::fromStdString(cut));
  });
  // Return is ignored while OK is disabled, which is the case from a send until the caller calls
  // setOkEnabled(true).
  connect(edit_, &QLineEdit::returnPressed, this, [this] {
    if (ok_->isEnabled()) btn_okClick();
  });
  ok_ = makeButton(this, "btn_ok", QStringLiteral("确定"), "btn_sub", {}, QStringLiteral("确定"));
  connect(ok_, &TKOButton::OnClick, this, [this] { btn_okClick(); });
  auto* line2 = new QLabel(QStringLiteral("无码? 去Ta人分享的网页上去找找吧!"), this);
  line2->setObjectName("Label2");
  line2->setStyleSheet("color: #888888;");
  // The field starts out showing its hint; the cursor waits on the button until the user
  // clicks into the field.
  ok_->setFocus();
  place(kImportGamePlaces);
}

void Tfrm_ImportGame::setOkEnabled(bool enabled) { ok_->setEnabled(enabled); }

// On focus-in the hint is cleared only if it is still there, and on focus-out it comes back only
// if the field is empty, so a typed code always stays. The event is not consumed.
bool Tfrm_ImportGame::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_) {
    if (event->type() == QEvent::FocusIn && edit_->text() == kPlaceholder) edit_->clear();
    if (event->type() == QEvent::FocusOut && edit_->text().isEmpty()) edit_->setText(kPlaceholder);
  }
  return BorderlessDialog::eventFilter(watched, event);
}

// The text is cut to the limit again because the field can hold longer text than the edit handler
// allowed, for example text set without a user edit. When importCodeOf returns empty, nothing is
// sent and OK stays enabled; otherwise OK is disabled before send_ runs, so a second click cannot
// send the same code while its answer is outstanding.
void Tfrm_ImportGame::btn_okClick() {
  QString text = edit_->text();
  if (text == kPlaceholder) text.clear();
  const std::string code = importCodeOf(cutToChars(text.toStdString(), kMaxCodeChars), prompt_);
  if (code.empty()) return;
  ok_->setEnabled(false);
  send_(code);
}

// No parent, so the window stands alone and is centred on the screen unless centreOn is called
// again with an owner.
Tfrm_showImportList::Tfrm_showImportList(const std::string& packName, const std::string& creatorName,
                                         const std::vector<TMCCollShowData>& rows)
    : BorderlessDialog(nullptr, "frm_showImportList", QStringLiteral("整合包清单"), QSize(kListWidth, kListHeight)) {
  // A window of its own on the taskbar, not tied to the main window.
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  // The window frees itself when it closes, so any pointer kept to it is only good while the
  // window is open.
  setAttribute(Qt::WA_DeleteOnClose);
  // The base set the title label from its own title argument; it is looked up by the frame's table
  // name and replaced.
  findChild<QLabel*>("KOLable1")->setText(QStringLiteral("导入整合包"));
  auto* head =
      makePanel(this, "Panel1", {}, QString::fromStdString("   " + packName), Qt::AlignVCenter | Qt::AlignLeft);
  QFont bold = programFont(11);
  bold.setBold(true);
  head->setFont(bold);
  auto* share = new QLabel(QStringLiteral("分享"), head);
  share->setObjectName("Label1");
  auto* creator = new QLabel(QString::fromStdString(creatorName), head);
  creator->setObjectName("Label2");
  QWidget* list = makeShowList(this, "MCCollectionShow1", {});
  TKOButton* cancel = makeButton(this, "btn_Cancel", QStringLiteral("关闭"), "new_btn_sub", {}, QStringLiteral("取消"));
  TKOButton* ok = makeButton(this, "KOButton1", QStringLiteral("确定"), "new_btn_sub", {}, QStringLiteral("确定"));
  // Rows are filled after the table has given the list its final size.
  place(kImportListPlaces);
  setShowListRows(list, rows);
  // Closing in any way but the confirm drops the import.
  disconnect(closeButton(), nullptr, this, nullptr);
  connect(closeButton(), &TKOButton::OnClick, this, [this] {
    emit cancelled();
    close();
  });
  connect(cancel, &TKOButton::OnClick, this, [this] {
    emit cancelled();
    close();
  });
  connect(ok, &TKOButton::OnClick, this, [this] {
    emit confirmed();
    close();
  });
}

}  // namespace bw::gui
