/*
 * Implements the shared makers the windows build from: picture and navigation buttons, pictures,
 * white caption panels, glowing titles, and thin wrappers around the pack, edit and show lists.
 * Each maker sets the object name, so windows and presenters can find pieces by name later.
 * setWidgetText lets a caller set text without knowing whether the widget is a label or a
 * TKOButton. The list helpers take a plain QWidget and cast it back to the list type they expect.
 */
#include "gui/windows/widgets.h"

#include <QFontMetrics>
#include <algorithm>
#include <string_view>

#include "gui/base/art.h"
#include "gui/controls/collection_list.h"
#include "gui/controls/fonts.h"
#include "gui/controls/ko_button.h"
#include "gui/controls/ko_label.h"
#include "gui/controls/pictures.h"
#include "gui/controls/resource_lists.h"

namespace bw::gui {

QFont programFont(int pixels) { return yaheiPixelFont(pixels); }

TKOButton* makeButton(QWidget* parent, const char* name, const QString& hint, const char* art, const QRect& geometry,
                      const QString& caption) {
  auto* b = new TKOButton(parent);
  b->setObjectName(name);
  b->setToolTip(hint);
  b->setGeometry(geometry);
  b->setCursor(Qt::PointingHandCursor);
  b->SetButtonStyle(bsNoFrame);
  if (art) {
    b->SetOneImage(true);
    b->SetImage(artPixmap(QString::fromUtf8(art)));
  }
  // Only a non-empty caption gets the 12-pixel program font, centring and a colour.
  if (!caption.isEmpty()) {
    b->setFont(programFont(12));
    b->SetCaption(caption);
    b->SetAlignment(Qt::AlignHCenter);
    b->SetShowCaption(true);
    // The outlined small button is white inside: its caption takes the program's purple, and
    // white while the pointer fills the button with that purple.
    const bool outlined = art && std::string_view(art) == "new_btn_sub";
    const QColor purple(0x81, 0x33, 0xCB);
    b->SetFontColor(outlined ? purple : QColor(Qt::white));
    if (outlined) {
      // Using the button as the connection's context means these hover handlers are dropped when
      // the button is destroyed.
      QObject::connect(b, &TKOButton::OnMouseEnter, b, [b] { b->SetFontColor(Qt::white); });
      QObject::connect(b, &TKOButton::OnMouseExit, b, [b, purple] { b->SetFontColor(purple); });
    }
  }
  return b;
}

TKOButton* makeNavButton(QWidget* parent, const char* name, const QString& hint, const char* art, int tag,
                         const QRect& geometry) {
  // No caption is passed, so the caption branch of makeButton is skipped.
  TKOButton* b = makeButton(parent, name, hint, art, geometry);
  b->SetButtonLayout(blDownImage);
  b->SetGroupID(99);
  b->SetTag(tag);
  return b;
}

QLabel* makeImage(QWidget* parent, const char* name, const QRect& geometry, const char* art) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  l->setGeometry(geometry);
  l->setScaledContents(true);
  // A null or empty art string leaves the picture blank without any lookup.
  if (art && *art) showArt(l, art);
  return l;
}

QLabel* makePanel(QWidget* parent, const char* name, const QRect& geometry, const QString& caption,
                  Qt::Alignment align) {
  auto* p = new QLabel(caption, parent);
  p->setObjectName(name);
  p->setGeometry(geometry);
  p->setAlignment(align);
  // Auto-fill is needed for the palette's white Window colour to be painted behind the caption.
  p->setAutoFillBackground(true);
  QPalette pal = p->palette();
  pal.setColor(QPalette::Window, Qt::white);
  p->setPalette(pal);
  return p;
}

QLabel* makeTitle(QWidget* parent, const char* name, const QString& text) {
  auto* l = new TKOLable(text, parent);
  l->setObjectName(name);
  l->setFont(yaheiPixelFont(14, true));
  QPalette white = l->palette();
  white.setColor(QPalette::WindowText, Qt::white);
  l->setPalette(white);
  l->SetStroke(true);
  return l;
}

void fitTitleLine(QLabel* title) {
  const QRect band = title->geometry();
  // The title keeps its x and width. Its height becomes one font line, and its top moves down by
  // half the spare height. For example, a 40-pixel band with a 19-pixel line gives height 19 and
  // top +10. A band shorter than the line keeps its top and its own height.
  const int line = QFontMetrics(title->font()).height();
  title->setGeometry(band.x(), band.y() + std::max(0, (band.height() - line) / 2), band.width(),
                     std::min(line, band.height()));
}

bool setWidgetText(QWidget* w, const QString& text) {
  // Labels, including the panels and pictures made here, take the text directly. A TKOButton needs
  // its caption setter. Any other widget is left untouched and reported as false.
  if (auto* l = qobject_cast<QLabel*>(w)) {
    l->setText(text);
    return true;
  }
  if (auto* b = qobject_cast<TKOButton*>(w)) {
    b->SetCaption(text);
    return true;
  }
  return false;
}

void showArt(QLabel* label, const QString& name) {
  // A moving picture where there is one (gif_config), else the still one.
  if (!artPath(name).endsWith(".gif") || !ShowGifResource(label, name)) ShowPngResource(label, name);
  // The artwork name is stored as the "art" property so it can be read back from the widget.
  label->setProperty("art", name);
}

void showHeadPicture(QLabel* label, const std::vector<std::uint8_t>& bytes) { ShowHeadPicture(label, bytes); }

QWidget* makePackList(QWidget* parent, const char* name, const QRect& geometry) {
  auto* l = new TMCCollectionList(parent);
  l->setObjectName(name);
  l->setGeometry(geometry);
  return l;
}

void connectPackList(QWidget* list, std::function<void(int, int)> onButton) {
  // There is no type check here, so `list` must be a widget made by makePackList.
  auto* l = qobject_cast<TMCCollectionList*>(list);
  QObject::connect(l, &TMCCollectionList::OnButtonClick, l,
                   [onButton](QWidget*, int item, int button) { onButton(item, button); });
}

void setPackListRows(QWidget* list, const std::vector<TMCCListData>& rows, bool deleteMode, bool renameMode) {
  // A widget of any other type is ignored.
  if (auto* l = qobject_cast<TMCCollectionList*>(list)) l->ShowPackRows(rows, deleteMode, renameMode);
}

void selectPackListRow(QWidget* list, int index) {
  if (auto* l = qobject_cast<TMCCollectionList*>(list)) l->setCurrentRow(index);
}

QWidget* makeEditList(QWidget* parent, const char* name, const QRect& geometry) {
  auto* l = new TMCEditCollection(parent);
  l->setObjectName(name);
  l->setGeometry(geometry);
  return l;
}

void connectEditList(QWidget* list, std::function<void(int, int)> onButton) {
  // `list` must be a widget made by makeEditList.
  auto* l = qobject_cast<TMCEditCollection*>(list);
  QObject::connect(l, &TMCEditCollection::OnButtonClick, l,
                   [onButton](QWidget*, int item, int button) { onButton(item, button); });
}

void setEditListRows(QWidget* list, const std::vector<TMCEditCollData>& rows) {
  if (auto* l = qobject_cast<TMCEditCollection*>(list)) l->ShowRows(rows);
}

QWidget* makeShowList(QWidget* parent, const char* name, const QRect& geometry) {
  auto* l = new TMCCollectionShow(parent);
  l->setObjectName(name);
  l->setGeometry(geometry);
  return l;
}

void setShowListRows(QWidget* list, const std::vector<TMCCollShowData>& rows) {
  auto* l = qobject_cast<TMCCollectionShow*>(list);
  if (!l) return;
  // The group rows first, then each row under its group as the list adds them: the newest
  // directly below the header, so the last one read shows first.
  for (const auto& r : rows)
    if (r.rowKind == 1) l->AddGroupRow(r.typeName.empty() ? r.viewName : r.typeName);
  for (const auto& r : rows)
    if (r.rowKind != 1) l->AddResourceRow(r.typeName, r);
}

}  // namespace bw::gui
