#include "gui/controls/collection_list.h"

#include <QEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <map>

#include "core/common/util.h"
#include "gui/base/art.h"
#include "gui/controls/row_paint.h"

namespace bw::gui {
namespace {

using rowpaint::q;
using rowpaint::textAt;

constexpr int kPackItemType = QListWidgetItem::UserType + 1;

class PackItem : public QListWidgetItem {
 public:
  explicit PackItem(TMCCListData r) : QListWidgetItem(nullptr, kPackItemType), row(std::move(r)) {}
  TMCCListData row;
};

enum Pic { DeleteN, DeleteO, DebugN, DebugO, RunN, RunO, UploadN, UploadO, ModifyN, ModifyO, Down };
const char* const kPicNames[] = {"MCCollectionList_delete_n", "MCCollectionList_delete_o", "MCCollectionList_debug_n",
                                 "MCCollectionList_debug_o",  "MCCollectionList_run_n",    "MCCollectionList_run_o",
                                 "MCCollectionList_upload_n", "MCCollectionList_upload_o", "MCCollectionList_modify_n",
                                 "MCCollectionList_modify_o", "MCCollectionList_Down"};

// Everything a row's picture depends on, hotButton included.
bool samePaint(const TMCCListData& a, const TMCCListData& b) {
  return a.imName == b.imName && a.inTime == b.inTime && a.dbgTime == b.dbgTime && a.imStatus == b.imStatus &&
         a.progress == b.progress && a.stateText == b.stateText && a.progressText == b.progressText &&
         a.hotButton == b.hotButton;
}

}  // namespace

class PackRowDelegate : public QStyledItemDelegate {
 public:
  explicit PackRowDelegate(TMCCollectionList* list) : QStyledItemDelegate(list), list_(list) {}
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (const TMCCListData* row = list_->PackRow(index.row())) list_->paintRow(*p, option.rect, *row);
  }
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return {1, TMCCollectionList::kRowHeight};
  }

 private:
  TMCCollectionList* list_;
};

TMCCollectionList::TMCCollectionList(QWidget* parent) : QListWidget(parent) {
  for (int i = 0; i < 11; ++i) pics_[i] = artPixmap(QString::fromLatin1(kPicNames[i]));
  setItemDelegate(new PackRowDelegate(this));
  rowpaint::setUpRowList(this);
}

TMCCollectionList::~TMCCollectionList() = default;

void TMCCollectionList::SetCanDelete(bool on) {
  if (canDelete_ == on) return;
  canDelete_ = on;
  viewport()->update();
}

void TMCCollectionList::SetCanReName(bool on) {
  if (canReName_ == on) return;
  canReName_ = on;
  viewport()->update();
}

void TMCCollectionList::AddPackRow(TMCCListData row) {
  row.hotButton = None;
  row.unzipGame = true;
  addItem(new PackItem(std::move(row)));
}

bool TMCCollectionList::DeletePackRow(const std::string& imID) {
  const int index = IndexOfPackRow(imID);
  if (index < 0) return false;
  delete takeItem(index);
  return true;
}

int TMCCollectionList::IndexOfPackRow(const std::string& imID) const {
  bw::trace("Items.Count:" + std::to_string(count()));
  for (int i = 0; i < count(); ++i)
    if (PackRow(i)->imID == imID) return i;
  return -1;
}

TMCCListData* TMCCollectionList::FindPackRow(const std::string& imID) {
  for (int i = count() - 1; i >= 0; --i)
    if (PackRow(i)->imID == imID) return PackRow(i);
  return nullptr;
}

TMCCListData* TMCCollectionList::PackRow(int index) {
  auto* it = static_cast<PackItem*>(item(index));
  return it ? &it->row : nullptr;
}

const TMCCListData* TMCCollectionList::PackRow(int index) const {
  auto* it = static_cast<const PackItem*>(item(index));
  return it ? &it->row : nullptr;
}

void TMCCollectionList::RefreshRow(int index) {
  if (QListWidgetItem* it = item(index)) viewport()->update(visualItemRect(it));
}

void TMCCollectionList::ShowPackRows(const std::vector<TMCCListData>& rows, bool canDelete, bool canReName) {
  SetCanDelete(canDelete);
  SetCanReName(canReName);
  bool sameOrder = static_cast<int>(rows.size()) == count();
  for (int i = 0; sameOrder && i < count(); ++i) sameOrder = PackRow(i)->imID == rows[i].imID;

  if (sameOrder) {
    // The usual case while downloads run: the same packs with new figures. Repaint only the
    // rows whose picture changed; the hover state is the list's own and stays.
    for (int i = 0; i < count(); ++i) {
      TMCCListData next = rows[i];
      TMCCListData& cur = *PackRow(i);
      next.hotButton = cur.hotButton;
      next.unzipGame = cur.unzipGame;
      const bool changed = !samePaint(cur, next);
      cur = std::move(next);
      if (changed) RefreshRow(i);
    }
    return;
  }

  // Packs came or went: rebuild, then put back each pack's hover state, the selected pack and
  // the scroll position.
  std::map<std::string, int> hot;
  for (int i = 0; i < count(); ++i) hot[PackRow(i)->imID] = PackRow(i)->hotButton;
  rowpaint::KeptPlace place(this, [this](int i) { return PackRow(i)->imID; });
  clear();
  bool hovered = false;
  for (const TMCCListData& r : rows) {
    AddPackRow(r);
    auto h = hot.find(r.imID);
    if (h != hot.end()) {
      PackRow(count() - 1)->hotButton = h->second;
      hovered = hovered || h->second != None;
    }
  }
  if (!hovered) hint_.clear();
  place.restore([this](const std::string& id) { return IndexOfPackRow(id); });
}

QRect TMCCollectionList::labelRect(int index) const {
  QListWidgetItem* it = item(index);
  if (!it) return {};
  return visualItemRect(it).adjusted(kLabelLeft, 0, 0, 0);
}

QImage TMCCollectionList::renderRow(int index) const {
  const TMCCListData* row = PackRow(index);
  if (!row) return {};
  QImage img(QSize(viewport()->width(), kRowHeight), QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  paintRow(p, img.rect(), *row);
  return img;
}

void TMCCollectionList::paintRow(QPainter& painter, const QRect& bounds, const TMCCListData& row) const {
  QImage img = rowpaint::makeRowImage(bounds.size(), painter.device()->devicePixelRatioF());
  {
    QPainter p(&img);
    p.setRenderHint(QPainter::TextAntialiasing);
    textAt(p, {20, 13}, 12, QColor(64, 64, 64), q(row.imName));
    textAt(p, {20, 50}, 10, QColor(206, 206, 206), QStringLiteral("创建于 ") + q(row.inTime));
    auto pic = [&](int x, int y, Pic which) { p.drawPixmap(x, y, pics_[which]); };
    const int hotButton = row.hotButton;
    if (row.imStatus == 1) {
      if (row.dbgTime.empty()) {
        const QRect badge(200, 50, 50, 20);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QColor(130, 51, 204));
        p.setBrush(QColor(130, 51, 204));
        p.drawRoundedRect(QRectF(badge).adjusted(0.5, 0.5, -0.5, -0.5), 1.5, 1.5);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setFont(yaheiPointFont(10));
        p.setPen(Qt::white);
        p.drawText(badge, Qt::AlignCenter | Qt::TextSingleLine, QStringLiteral("未调试"));
      } else {
        textAt(p, {200, 50}, 10, QColor(206, 206, 206), QStringLiteral("调试于 ") + q(row.dbgTime));
      }
      if (canDelete_) pic(580, 16, hotButton == Delete ? DeleteO : DeleteN);
      if (canReName_) pic(580, 16, hotButton == Rename ? ModifyO : ModifyN);
      pic(640, 16, hotButton == Upload ? UploadO : UploadN);
      pic(700, 16, hotButton == Configure ? DebugO : DebugN);
      pic(760, 16, hotButton == Run ? RunO : RunN);
    } else if (row.imStatus == 0) {
      if (canDelete_) pic(550, 16, hotButton == Delete ? DeleteO : DeleteN);
      p.fillRect(QRect(620, 30, 180, 12), QColor(230, 230, 230));
      // Not clipped to the track: the owner keeps the figure within 0..100.
      const int bar = row.progress * 18 / 10;
      if (bar > 0) p.fillRect(QRect(620, 30, bar, 12), QColor(255, 204, 1));
      pic(620, 53, Down);
      p.setFont(yaheiPointFont(10));
      p.setPen(QColor(206, 206, 206));
      const QRect under(640, 50, 160, 25);
      p.drawText(under, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, q(row.stateText));
      p.drawText(under, Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine, q(row.progressText));
    }
    rowpaint::separator(p, bounds.size(), 1);
  }
  painter.drawImage(bounds.topLeft(), img);
}

void TMCCollectionList::setHot(int index, int button, const QString& hint) {
  TMCCListData* row = PackRow(index);
  row->hotButton = button;
  hint_ = hint;
  setToolTip(hint);
  if (hint.isEmpty()) QToolTip::hideText();
  RefreshRow(index);
}

void TMCCollectionList::mousePressEvent(QMouseEvent* event) {
  QListWidget::mousePressEvent(event);
  if (event->button() != Qt::LeftButton || count() == 0) return;
  QListWidgetItem* it = itemAt(event->position().toPoint());
  if (!it) return;
  const int index = row(it);
  const TMCCListData& r = *PackRow(index);
  const QPoint at = event->position().toPoint() - labelRect(index).topLeft();
  int button = None;
  if (r.imStatus == 0) {
    // Answers whether or not delete mode is on: the owner asks before deleting anyway.
    if (kUnconfiguredDeleteRect.contains(at)) button = Delete;
  } else if (kFirstButtonRect.contains(at)) {
    if (canDelete_) button = Delete;
    if (canReName_) button = Rename;
  } else if (kConfigureRect.contains(at)) {
    button = Configure;
  } else if (kRunRect.contains(at)) {
    button = Run;
  } else if (kUploadRect.contains(at)) {
    button = Upload;
  }
  if (button != None) emit OnButtonClick(this, index, button);
}

void TMCCollectionList::mouseMoveEvent(QMouseEvent* event) {
  QListWidget::mouseMoveEvent(event);
  if (count() == 0) return;
  QListWidgetItem* it = itemAt(event->position().toPoint());
  if (!it) return;
  const int index = row(it);
  TMCCListData& r = *PackRow(index);
  const QPoint at = event->position().toPoint() - labelRect(index).topLeft();
  const int hot = r.hotButton;
  // Only the buttons the row paints light up and give a hint: a downloading row has only
  // its delete area, a configured row its four buttons.
  const bool configured = r.imStatus == 1;
  if (kFirstButtonRect.contains(at)) {
    // Also covers the right end of a downloading row's delete area, where nothing changes.
    if (!configured || hot == Delete || hot == Rename) return;
    if (canDelete_ || canReName_) {
      setHot(index, canReName_ ? Rename : Delete, QStringLiteral("删除"));
      return;
    }
  } else if (configured && kConfigureRect.contains(at)) {
    if (hot != Configure) setHot(index, Configure, QStringLiteral("调试"));
    return;
  } else if (configured && kRunRect.contains(at)) {
    if (hot != Run) setHot(index, Run, QStringLiteral("运行"));
    return;
  } else if (!configured && kUnconfiguredDeleteRect.contains(at)) {
    if (hot != Delete) setHot(index, Delete, QStringLiteral("删除"));
    return;
  } else if (configured && kUploadRect.contains(at)) {
    if (hot != Upload) setHot(index, Upload, QStringLiteral("上传"));
    return;
  }
  if (hot != None) setHot(index, None, QString());
}

bool TMCCollectionList::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::Leave) {
    // A quick exit over the list's edge gives no move outside a button; without this the
    // last button would stay lit.
    for (int i = 0; i < count(); ++i)
      if (PackRow(i)->hotButton != None) setHot(i, None, QString());
  } else if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    if (hint_.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(help->globalPos(), hint_, viewport());
    return true;
  }
  return QListWidget::viewportEvent(event);
}

}  // namespace bw::gui
