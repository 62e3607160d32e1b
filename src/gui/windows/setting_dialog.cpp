#include "gui/windows/setting_dialog.h"

#include <QComboBox>
#include <QLabel>

#include "gui/controls/ko_button.h"
#include "gui/windows/widgets.h"

namespace bw::gui {

Tfrm_Setting::Tfrm_Setting(AppContext& ctx, UserPrompt& prompt, PlatformPort& platform, PackStore* store,
                           QWidget* parent)
    : BorderlessDialog(parent, "frm_Setting", QStringLiteral("路径设置"), QSize(400, 220)),
      presenter_(ctx, prompt, platform, store) {
  auto* label = new QLabel(QStringLiteral("下载路径:"), this);
  label->setObjectName("Label2");
  label->setGeometry(30, 55, 70, 28);
  cmb_ = new QComboBox(this);
  cmb_->setObjectName("cmb_Disk");
  cmb_->setGeometry(100, 55, 270, 28);
  presenter_.FormCreate();
  for (const auto& item : presenter_.items())
    cmb_->addItem(QString::fromStdString(item.text), QString::fromStdString(item.root.string()));
  cmb_->setCurrentIndex(presenter_.selectedIndex());
  connect(cmb_, &QComboBox::currentIndexChanged, this, [this](int i) { presenter_.select(i); });

  TKOButton* ok =
      makeButton(this, "btn_OK", QStringLiteral("确定"), "btn_sub", QRect(100, 105, 80, 30), QStringLiteral("确定"));
  TKOButton* cancel = makeButton(this, "btn_Cancel", QStringLiteral("取消"), "btn_sub", QRect(200, 105, 80, 30),
                                 QStringLiteral("取消"));
  TKOButton* init = makeButton(this, "btn_init", QStringLiteral("初始化软件"), "btn_sub", QRect(30, 165, 80, 30),
                               QStringLiteral("初始化软件"));
  auto* warning = new QLabel(QStringLiteral("软件所有数据都将被清除(谨慎操作!!)"), this);
  warning->setObjectName("Label1");
  warning->setGeometry(140, 165, 240, 30);
  warning->setStyleSheet("color: red;");

  connect(ok, &TKOButton::OnClick, this, [this] {
    if (presenter_.btn_OKClick()) accept();
  });
  connect(cancel, &TKOButton::OnClick, this, &QDialog::reject);
  connect(init, &TKOButton::OnClick, this, [this, init] {
    init->setEnabled(false);
    wiped_ = presenter_.btn_initClick();
    init->setEnabled(true);
    if (wiped_) reject();
  });
}

}  // namespace bw::gui
