/*
 * Builds the about window on the shared borderless frame: a bold centred name, the version line,
 * the site label, a credit line with its image, and two labels that are created hidden. Every
 * clickable label sends its left-button release to the dialog's own eventFilter, which opens
 * either the site or the engine page through the platform port. Escape, Return and Enter close the
 * window. The placement table is applied last, once every named piece exists, because the frame
 * will not show a dialog whose table was never applied.
 */
#include "gui/windows/about_dialog.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

#include "core/workflow/settings_presenter.h"
#include "gui/windows/widgets.h"

namespace bw::gui {

namespace {

// framedPlaces spreads the 30-pixel strip, the title and the close button across kWidth, so the
// window's own rows begin below the strip, at y 50.
constexpr int kWidth = 359, kHeight = 235;

// Where every piece of the window sits, relative to its parent.
constexpr auto kAboutPlaces = framedPlaces(kWidth, {
                                                       {"Label4", 20, 50, 320, 34},
                                                       {"Label1", 20, 92, 320, 24},
                                                       {"Label2", 20, 122, 320, 24},
                                                       {"Image2", 50, 172, 16, 16},
                                                       {"Label3", 72, 168, 260, 24},
                                                   });

}  // namespace

TAboat_Frm::TAboat_Frm(const std::string& appVersion, const std::string& site, PlatformPort& platform, QWidget* parent)
    : BorderlessDialog(parent, "Aboat_Frm", QStringLiteral("关于Blockwright"), QSize(kWidth, kHeight)),
      platform_(platform),
      site_(site) {
  auto* name = new QLabel(QStringLiteral("我的世界Blockwright"), this);
  name->setObjectName("Label4");
  name->setAlignment(Qt::AlignCenter);
  QFont big = programFont(14);
  big.setBold(true);
  name->setFont(big);

  auto* version = new QLabel(QString::fromStdString(aboutVersionText(appVersion)), this);
  version->setObjectName("Label1");
  version->setAlignment(Qt::AlignCenter);

  auto* web = new QLabel(QString::fromStdString(site), this);
  web->setObjectName("Label2");
  web->setAlignment(Qt::AlignCenter);
  web->setCursor(Qt::PointingHandCursor);
  web->setStyleSheet("color: #8233CC;");
  web->installEventFilter(this);

  // The download engine here is our own, on libcurl; the credit names what is really used.
  makeImage(this, "Image2", {}, "img_curl");
  auto* engine = new QLabel(QStringLiteral("下载引擎由 libcurl 提供技术支持"), this);
  engine->setObjectName("Label3");
  engine->setCursor(Qt::PointingHandCursor);
  engine->installEventFilter(this);

  // Both hidden labels still get the filter, so they behave like Label2 if they are ever shown;
  // the ternary picks each one's text by its object name.
  for (const char* hidden : {"Label5", "Label6"}) {
    auto* l = new QLabel(QString::fromUtf8(std::string(hidden) == "Label5" ? "反馈意见" : "帮助"), this);
    l->setObjectName(hidden);
    l->hide();
    l->installEventFilter(this);
  }
  // Runs after every named child exists, since the table finds its pieces by object name.
  place(kAboutPlaces);
}

// All three keys close the window; any other key goes on to the frame's default handling.
void TAboat_Frm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    close();
    return;
  }
  BorderlessDialog::keyPressEvent(event);
}

// Only a left-button release on a named label is consumed, and true stops any further handling.
// Label5 and Label6 open the same site as Label2. Every other event, including the press on the
// title strip that starts a window move, goes to the frame's filter.
bool TAboat_Frm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    const QString name = watched->objectName();
    if (name == "Label2" || name == "Label5" || name == "Label6") {
      platform_.openUrl(site_);
      return true;
    }
    if (name == "Label3") {
      platform_.openUrl(kEngineSite);
      return true;
    }
  }
  return BorderlessDialog::eventFilter(watched, event);
}

}  // namespace bw::gui
