/*
 * Builds the download-location dialog over SettingsPresenter. It has a combo of the presenter's
 * locations, a browse button that adds any folder, OK and Cancel, and a wipe button with its red
 * warning. Combo rows and presenter indices are kept equal, so select and addLocation speak the
 * same index. startWipe disables every control while the presenter wipes. The override of reject
 * refuses to close until the wipe's completion callback closes the dialog.
 */
#include "gui/windows/setting_dialog.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <filesystem>

#include "gui/controls/ko_button.h"
#include "gui/windows/widgets.h"
#include "platform/volumes.h"

namespace bw::gui {

namespace {

constexpr int kWidth = 400, kHeight = 220;
constexpr auto kSettingPlaces = framedPlaces(kWidth, {
                                                         {"Label2", 30, 55, 70, 28},
                                                         {"cmb_Disk", 100, 55, 200, 28},
                                                         {"btn_browse", 305, 56, 65, 27},
                                                         {"btn_OK", 100, 105, 80, 30},
                                                         {"btn_Cancel", 200, 105, 80, 30},
                                                         {"btn_init", 30, 165, 80, 30},
                                                         {"Label1", 140, 165, 240, 30},
                                                     });

}  // namespace

Tfrm_Setting::Tfrm_Setting(AppContext& ctx, UserPrompt& prompt, PlatformPort& platform, PackStore* store,
                           PackDeletions* deletions, QWidget* parent)
    : BorderlessDialog(parent, "frm_Setting", QStringLiteral("路径设置"), QSize(kWidth, kHeight)),
      presenter_(ctx, prompt, platform, store, deletions) {
  auto* label = new QLabel(QStringLiteral("下载路径:"), this);
  label->setObjectName("Label2");
  cmb_ = new QComboBox(this);
  cmb_->setObjectName("cmb_Disk");
  // FormCreate is called before items() and selectedIndex() are read.
  presenter_.FormCreate();
  for (const auto& item : presenter_.items())
    cmb_->addItem(QString::fromStdString(item.text), QString::fromStdString(item.root.string()));
  cmb_->setCurrentIndex(presenter_.selectedIndex());
  // This is connected after the initial setCurrentIndex, so setting up the combo does not call
  // select.
  connect(cmb_, &QComboBox::currentIndexChanged, this, [this](int i) { presenter_.select(i); });
  // Any folder, not only a volume's: a player may keep games on a disk the list does not
  // offer, or in a folder of their own.
  TKOButton* browse =
      makeButton(this, "btn_browse", QStringLiteral("选择其他文件夹"), "new_btn_sub", {}, QStringLiteral("浏览..."));
  connect(browse, &TKOButton::OnClick, this, [this] { browseFolder(); });

  TKOButton* ok = makeButton(this, "btn_OK", QStringLiteral("确定"), "btn_sub", {}, QStringLiteral("确定"));
  TKOButton* cancel = makeButton(this, "btn_Cancel", QStringLiteral("取消"), "btn_sub", {}, QStringLiteral("取消"));
  TKOButton* init =
      makeButton(this, "btn_init", QStringLiteral("初始化软件"), "btn_sub", {}, QStringLiteral("初始化软件"));
  auto* warning = new QLabel(QStringLiteral("软件所有数据都将被清除(谨慎操作!!)"), this);
  warning->setObjectName("Label1");
  warning->setStyleSheet("color: red;");
  // Before the first location is chosen there is nothing to wipe, and the button would only
  // frighten a new player.
  init->setVisible(presenter_.canWipe());
  warning->setVisible(presenter_.canWipe());

  connect(ok, &TKOButton::OnClick, this, [this] {
    if (presenter_.btn_OKClick()) accept();
  });
  connect(cancel, &TKOButton::OnClick, this, &QDialog::reject);
  connect(init, &TKOButton::OnClick, this, [this] { startWipe(); });
  place(kSettingPlaces);
}

void Tfrm_Setting::startWipe() {
  // Nothing else may be chosen while the program's data goes; the dialog closes at the end.
  const auto controls = {"btn_init", "btn_OK", "btn_Cancel", "btn_browse", "cmb_Disk"};
  // The names are those the constructor gave. Any widget that is not found is skipped.
  for (const char* name : controls)
    if (auto* w = findChild<QWidget*>(name)) w->setEnabled(false);
  auto* note = findChild<QLabel*>("Label1");
  // The warning text is kept so it can be restored when no wipe goes on.
  const QString warning = note ? note->text() : QString();
  // The callback runs when the wipe ends. It records the wipe and closes through QDialog::reject
  // directly, bypassing this class's override, which refuses while a wipe runs.
  const bool started = presenter_.btn_initClick([this] {
    wiped_ = true;
    QDialog::reject();
  });
  // When the wipe has started and is still running, the controls stay disabled and the note says
  // so until the callback closes the dialog.
  if (started && presenter_.wiping()) {
    if (note) note->setText(QStringLiteral("正在初始化软件..."));
    return;
  }
  // If the callback already ran inside btn_initClick, the dialog is closing and nothing is enabled
  // again.
  if (wiped_) return;
  // Otherwise no wipe is under way, so the controls and the warning come back.
  for (const char* name : controls)
    if (auto* w = findChild<QWidget*>(name)) w->setEnabled(true);
  if (note) note->setText(warning);
}

void Tfrm_Setting::reject() {
  // Cancel and Escape both reach here, and both are ignored mid-wipe.
  if (presenter_.wiping()) return;
  QDialog::reject();
}

void Tfrm_Setting::browseFolder() {
  QFileDialog picker(this, QStringLiteral("选择下载路径"), QDir::homePath());
  picker.setObjectName("dlg_browse");
  picker.setFileMode(QFileDialog::Directory);
  picker.setOption(QFileDialog::ShowDirsOnly);
  // A cancelled picker, or one with no selection, changes nothing.
  if (picker.exec() != QDialog::Accepted || picker.selectedFiles().isEmpty()) return;
  const std::filesystem::path folder = picker.selectedFiles().first().toStdString();
  std::error_code ec;
  const auto space = std::filesystem::space(folder, ec);
  // If free space cannot be read, the folder is still offered, showing zero free bytes.
  const std::uint64_t freeBytes = ec ? 0 : space.available;
  const DownloadLocation location{folder, locationText(folder, freeBytes),
                                  static_cast<double>(freeBytes) / 1024.0 / 1024.0 / 1024.0};
  const int index = presenter_.addLocation(location);
  // A negative index means the presenter refused the folder.
  if (index < 0) return;
  // An index past the combo's rows is a new location and is appended. A smaller index is a
  // location already listed, which is only selected.
  if (index >= cmb_->count())
    cmb_->addItem(QString::fromStdString(location.text), QString::fromStdString(location.root.string()));
  // If the row changes, currentIndexChanged fires, so the presenter's select runs as well.
  cmb_->setCurrentIndex(index);
}

}  // namespace bw::gui
