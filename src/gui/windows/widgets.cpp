#include "gui/windows/widgets.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QImageReader>
#include <QListWidget>
#include <QMovie>
#include <QProgressBar>
#include <QPushButton>

namespace bw::gui {

QFont programFont(int pointSize) {
  static const QString family = [] {
    const QStringList families = QFontDatabase::families();
    for (const char* f : {"微软雅黑", "Microsoft YaHei", "Noto Sans CJK SC", "Noto Sans SC"})
      if (families.contains(QString::fromUtf8(f))) return QString::fromUtf8(f);
    return QString();
  }();
  QFont font;
  if (!family.isEmpty()) font.setFamily(family);
  font.setPointSize(pointSize);
  return font;
}

QPixmap artPixmapOrEmpty(const QString& name) {
  const QString path = ":/art/" + name + ".png";
  if (!QFile::exists(path)) return {};
  return QPixmap(path);
}

QAbstractButton* makeButton(QWidget* parent, const char* name, const QString& hint, const char* art,
                            const QRect& geometry, const QString& caption) {
  auto* b = new QPushButton(parent);
  b->setObjectName(name);
  b->setToolTip(hint);
  b->setGeometry(geometry);
  b->setCursor(Qt::PointingHandCursor);
  // Enter belongs to the window's own handling (a dialog's field sends on Enter); no button
  // takes it as the default.
  b->setAutoDefault(false);
  QPixmap pic = art ? artPixmapOrEmpty(art) : QPixmap();
  if (!caption.isEmpty()) {
    b->setText(caption);
  } else if (!pic.isNull()) {
    b->setIcon(QIcon(pic));
    b->setIconSize(geometry.size());
    b->setFlat(true);
  } else {
    b->setText(hint.left(2));
  }
  return b;
}

QAbstractButton* makeNavButton(QWidget* parent, const char* name, const QString& hint, const char* art,
                               const QRect& geometry) {
  QAbstractButton* b = makeButton(parent, name, hint, art, geometry);
  b->setCheckable(true);
  b->setStyleSheet(
      "QPushButton { color: white; background: transparent; border: none; }"
      "QPushButton:checked { background: #6A22AE; }");
  return b;
}

QLabel* makeImage(QWidget* parent, const char* name, const QRect& geometry, const char* art) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  l->setGeometry(geometry);
  l->setScaledContents(true);
  if (art && *art) showArt(l, art);
  return l;
}

QLabel* makePanel(QWidget* parent, const char* name, const QRect& geometry, const QString& caption,
                  Qt::Alignment align) {
  auto* p = new QLabel(caption, parent);
  p->setObjectName(name);
  p->setGeometry(geometry);
  p->setAlignment(align);
  p->setAutoFillBackground(true);
  QPalette pal = p->palette();
  pal.setColor(QPalette::Window, Qt::white);
  p->setPalette(pal);
  return p;
}

QLabel* makeTitle(QWidget* parent, const char* name, const QRect& geometry, const QString& text) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  l->setGeometry(geometry);
  l->setStyleSheet("color: white;");
  return l;
}

bool setWidgetText(QWidget* w, const QString& text) {
  if (auto* l = qobject_cast<QLabel*>(w)) {
    l->setText(text);
    return true;
  }
  if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    b->setText(text);
    return true;
  }
  return false;
}

void showArt(QLabel* label, const QString& name) {
  const QString gif = ":/art/" + name + ".gif";
  if (QFile::exists(gif)) {
    auto* movie = new QMovie(gif, QByteArray(), label);
    label->setMovie(movie);
    movie->start();
  } else {
    label->setPixmap(artPixmapOrEmpty(name));
  }
  label->setProperty("art", name);
  label->show();
}

void showHeadPicture(QLabel* label, const std::vector<std::uint8_t>& bytes) {
  QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  QImageReader reader(&buffer);
  QImage image = reader.read();
  if (!image.isNull()) label->setPixmap(QPixmap::fromImage(image));
}

// ---- lists --------------------------------------------------------------------------------

namespace {

using ButtonHandler = std::function<void(int, int)>;

struct ListState : QObject {
  ButtonHandler onButton;
};

ListState* stateOf(QWidget* list) {
  static const QString kName = QStringLiteral("bw_list_state");
  if (auto* found = list->findChild<QObject*>(kName, Qt::FindDirectChildrenOnly)) return static_cast<ListState*>(found);
  auto* s = new ListState;
  s->setObjectName(kName);
  s->setParent(list);
  return s;
}

QWidget* rowButton(QWidget* row, QListWidget* list, int index, int button, const QString& text, const QString& hint) {
  auto* b = new QPushButton(text, row);
  b->setObjectName(QStringLiteral("button%1").arg(button));
  b->setToolTip(hint);
  QObject::connect(b, &QPushButton::clicked, list, [list, index, button] {
    if (auto* s = stateOf(list); s->onButton) s->onButton(index, button);
  });
  return b;
}

}  // namespace

QWidget* makePackList(QWidget* parent, const char* name, const QRect& geometry) {
  auto* l = new QListWidget(parent);
  l->setObjectName(name);
  l->setGeometry(geometry);
  l->setFrameShape(QFrame::NoFrame);
  return l;
}

void connectPackList(QWidget* list, std::function<void(int, int)> onButton) {
  stateOf(list)->onButton = std::move(onButton);
}

void setPackListRows(QWidget* w, const std::vector<TMCCListData>& rows, bool deleteMode, bool renameMode) {
  auto* list = qobject_cast<QListWidget*>(w);
  if (!list) return;
  const int keep = list->currentRow();
  list->clear();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TMCCListData& r = rows[i];
    const int index = static_cast<int>(i);
    auto* row = new QWidget;
    row->setObjectName(QString::fromStdString("row:" + r.imID));
    auto* h = new QHBoxLayout(row);
    auto* name = new QLabel(QString::fromStdString(r.imName), row);
    name->setObjectName("name");
    h->addWidget(name, 2);
    if (r.imStatus == 0) {
      auto* bar = new QProgressBar(row);
      bar->setObjectName("progress");
      bar->setRange(0, 100);
      bar->setValue(r.progress);
      h->addWidget(bar, 2);
      auto* state = new QLabel(QString::fromStdString(r.stateText + "  " + r.progressText), row);
      state->setObjectName("state");
      h->addWidget(state, 2);
    } else {
      auto* dates = new QLabel(
          QString::fromStdString(r.inTime + "  " + (r.dbgTime.empty() ? std::string("未调试") : r.dbgTime)), row);
      dates->setObjectName("state");
      h->addWidget(dates, 2);
      h->addWidget(rowButton(row, list, index, 1, QStringLiteral("调试"), QStringLiteral("调试")));
      h->addWidget(rowButton(row, list, index, 2, QStringLiteral("运行"), QStringLiteral("运行")));
      h->addWidget(rowButton(row, list, index, 3, QStringLiteral("上传"), QStringLiteral("上传")));
      if (renameMode) h->addWidget(rowButton(row, list, index, 4, QStringLiteral("改名"), QStringLiteral("删除")));
    }
    if (deleteMode) h->addWidget(rowButton(row, list, index, 0, QStringLiteral("删除"), QStringLiteral("删除")));
    auto* item = new QListWidgetItem(list);
    item->setSizeHint(QSize(list->width() - 4, 64));
    list->setItemWidget(item, row);
  }
  if (keep >= 0 && keep < list->count()) list->setCurrentRow(keep);
}

void selectPackListRow(QWidget* w, int index) {
  if (auto* list = qobject_cast<QListWidget*>(w)) list->setCurrentRow(index);
}

QWidget* makeEditList(QWidget* parent, const char* name, const QRect& geometry) {
  return makePackList(parent, name, geometry);
}

void connectEditList(QWidget* list, std::function<void(int, int)> onButton) { connectPackList(list, onButton); }

void setEditListRows(QWidget* w, const std::vector<TMCEditCollData>& rows) {
  auto* list = qobject_cast<QListWidget*>(w);
  if (!list) return;
  list->clear();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TMCEditCollData& r = rows[i];
    const int index = static_cast<int>(i);
    auto* row = new QWidget;
    row->setObjectName(QString::fromStdString("row:" + r.resID));
    auto* h = new QHBoxLayout(row);
    if (r.rowKind == 1) {
      h->addWidget(new QLabel(QStringLiteral("%1(%2)").arg(QString::fromStdString(r.viewName)).arg(r.childCount), row));
    } else {
      auto* check = rowButton(row, list, index, 1, r.enabled ? QStringLiteral("☑") : QStringLiteral("☐"), {});
      h->addWidget(check);
      auto* name = rowButton(row, list, index, -1, QString::fromStdString(r.viewName), {});
      name->setObjectName("body");
      h->addWidget(name, 3);
      h->addWidget(new QLabel(QString::fromStdString(r.version + "  " + r.sizeLabel), row), 2);
      h->addWidget(rowButton(row, list, index, 0, QStringLiteral("删除"), QStringLiteral("删除")));
    }
    auto* item = new QListWidgetItem(list);
    item->setSizeHint(QSize(list->width() - 4, r.rowKind == 1 ? 36 : 52));
    list->setItemWidget(item, row);
  }
}

QWidget* makeShowList(QWidget* parent, const char* name, const QRect& geometry) {
  return makePackList(parent, name, geometry);
}

void setShowListRows(QWidget* w, const std::vector<TMCCollShowData>& rows) {
  auto* list = qobject_cast<QListWidget*>(w);
  if (!list) return;
  list->clear();
  for (const auto& r : rows) {
    QString text = r.rowKind == 1 ? QStringLiteral("%1(%2)").arg(QString::fromStdString(r.viewName)).arg(r.childCount)
                                  : QString::fromStdString("    " + r.viewName + "  " + r.version + "  " + r.sizeLabel);
    list->addItem(text);
  }
}

}  // namespace bw::gui
