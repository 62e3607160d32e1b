/*
 * An owner-drawn list of pack rows in which each item is a PackItem that holds its own copy of a
 * TMCCListData record. PackRowDelegate paints every row through paintRow, which lays the texts out
 * with placeTexts and draws the badges, progress bar and 48-pixel pictures at fixed row-local
 * places. ShowPackRows merges the presenter's list, either in place or by a rebuild that carries
 * each pack's hotButton over by id. Mouse moves mark a row's hotButton and the shared hint_
 * through setHot, presses map the point to a button index for OnButtonClick, and viewportEvent
 * uses hint_ as the tooltip.
 */
#include "gui/controls/collection_list.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <algorithm>
#include <map>

#include "core/common/util.h"
#include "gui/base/art.h"
#include "gui/controls/row_paint.h"

namespace bw::gui {
namespace {

using rowpaint::q;

// Every item that AddPackRow creates has this type, and PackRow casts each item to PackItem
// without checking it.
constexpr int kPackItemType = QListWidgetItem::UserType + 1;

class PackItem : public QListWidgetItem {
 public:
  // The item is made without a list; addItem then inserts it, and the list owns it from then on.
  explicit PackItem(TMCCListData r) : QListWidgetItem(nullptr, kPackItemType), row(std::move(r)) {}
  TMCCListData row;
};

// Indexes into both pics_ and kPicNames, so the three lists must keep the same order and the count
// of 11. Each N/O pair is a button's normal and hovered picture.
enum Pic { DeleteN, DeleteO, DebugN, DebugO, RunN, RunO, UploadN, UploadO, ModifyN, ModifyO, Down };
const char* const kPicNames[] = {"MCCollectionList_delete_n", "MCCollectionList_delete_o", "MCCollectionList_debug_n",
                                 "MCCollectionList_debug_o",  "MCCollectionList_run_n",    "MCCollectionList_run_o",
                                 "MCCollectionList_upload_n", "MCCollectionList_upload_o", "MCCollectionList_modify_n",
                                 "MCCollectionList_modify_o", "MCCollectionList_Down"};

// Everything a row's picture depends on, hotButton included.
bool samePaint(const TMCCListData& a, const TMCCListData& b) {
  // Compares every record field that placeTexts or paintRow reads. A painted field left out here
  // would change the record without repainting its row; canDelete_ and canReName_ live on the list
  // and repaint the whole viewport instead.
  return a.imName == b.imName && a.inTime == b.inTime && a.dbgTime == b.dbgTime && a.imStatus == b.imStatus &&
         a.progress == b.progress && a.stateText == b.stateText && a.progressText == b.progressText &&
         a.speedText == b.speedText && a.failed == b.failed && a.hotButton == b.hotButton;
}

}  // namespace

// Draws each row through the list's own paintRow, so rows drawn here and rows drawn by renderRow
// look alike.
class PackRowDelegate : public QStyledItemDelegate {
 public:
  explicit PackRowDelegate(TMCCollectionList* list) : QStyledItemDelegate(list), list_(list) {}
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // Nothing is painted for an index that has no item.
    if (const TMCCListData* row = list_->PackRow(index.row())) list_->paintRow(*p, option.rect, *row);
  }
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    // Only the height counts: the view sets each row's width, and every row is kRowHeight tall.
    return {1, TMCCollectionList::kRowHeight};
  }

 private:
  TMCCollectionList* list_;
};

TMCCollectionList::TMCCollectionList(QWidget* parent) : QListWidget(parent) {
  // Loads one picture per kPicNames entry, in Pic order.
  for (int i = 0; i < 11; ++i) pics_[i] = artPixmap(QString::fromLatin1(kPicNames[i]));
  setItemDelegate(new PackRowDelegate(this));
  rowpaint::setUpRowList(this);
}

TMCCollectionList::~TMCCollectionList() = default;

void TMCCollectionList::SetCanDelete(bool on) {
  // An unchanged flag returns early. A change repaints the whole viewport, because every row's
  // buttons depend on it.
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
  // The caller's hover and unzip values are overwritten, so a new row always starts unlit.
  row.hotButton = None;
  row.unzipGame = true;
  addItem(new PackItem(std::move(row)));
}

bool TMCCollectionList::DeletePackRow(const std::string& imID) {
  const int index = IndexOfPackRow(imID);
  if (index < 0) return false;
  // takeItem unlinks the item, and delete frees it together with its record.
  delete takeItem(index);
  return true;
}

int TMCCollectionList::IndexOfPackRow(const std::string& imID) const {
  // Logs the row count on every lookup, including each one that ShowPackRows makes while it
  // restores the place.
  bw::trace("Items.Count:" + std::to_string(count()));
  for (int i = 0; i < count(); ++i)
    if (PackRow(i)->imID == imID) return i;
  return -1;
}

TMCCListData* TMCCollectionList::FindPackRow(const std::string& imID) {
  // Scans from the end, so with duplicate ids this returns the last row while IndexOfPackRow
  // returns the first.
  for (int i = count() - 1; i >= 0; --i)
    if (PackRow(i)->imID == imID) return PackRow(i);
  return nullptr;
}

TMCCListData* TMCCollectionList::PackRow(int index) {
  // item() gives null for an index out of range, so the result is then nullptr.
  auto* it = static_cast<PackItem*>(item(index));
  return it ? &it->row : nullptr;
}

const TMCCListData* TMCCollectionList::PackRow(int index) const {
  auto* it = static_cast<const PackItem*>(item(index));
  return it ? &it->row : nullptr;
}

void TMCCollectionList::RefreshRow(int index) {
  // Repaints only this row's rectangle; a bad index does nothing.
  if (QListWidgetItem* it = item(index)) viewport()->update(visualItemRect(it));
}

void TMCCollectionList::ShowPackRows(const std::vector<TMCCListData>& rows, bool canDelete, bool canReName) {
  SetCanDelete(canDelete);
  SetCanReName(canReName);
  // The in-place path needs the same count and the same id at each position: [a,b] followed by
  // [a,b] updates in place, while [b,a] or [a,b,c] rebuilds.
  bool sameOrder = static_cast<int>(rows.size()) == count();
  for (int i = 0; sameOrder && i < count(); ++i) sameOrder = PackRow(i)->imID == rows[i].imID;

  if (sameOrder) {
    // The usual case while downloads run: the same packs with new figures. Repaint only the
    // rows whose picture changed; the hover state is the list's own and stays.
    for (int i = 0; i < count(); ++i) {
      // The copy takes the list's own hotButton and unzipGame so those survive. changed is worked
      // out before the move, because cur is overwritten afterwards.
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
  // Keyed by id; with duplicate ids the later row's hover state wins.
  for (int i = 0; i < count(); ++i) hot[PackRow(i)->imID] = PackRow(i)->hotButton;
  rowpaint::KeptPlace place(this, [this](int i) { return PackRow(i)->imID; });
  clear();
  bool hovered = false;
  for (const TMCCListData& r : rows) {
    AddPackRow(r);
    auto h = hot.find(r.imID);
    if (h != hot.end()) {
      // count() - 1 is the row that AddPackRow has just appended.
      PackRow(count() - 1)->hotButton = h->second;
      hovered = hovered || h->second != None;
    }
  }
  // When no surviving pack was lit, the hint is dropped so that a tooltip cannot show the text of
  // a button that has gone.
  if (!hovered) hint_.clear();
  // Ids are mapped back to their new index through IndexOfPackRow, which gives the first row of a
  // duplicated id.
  place.restore([this](const std::string& id) { return IndexOfPackRow(id); });
}

QRect TMCCollectionList::labelRect(int index) const {
  QListWidgetItem* it = item(index);
  if (!it) return {};
  // Every button constant is relative to this point, two pixels right of the item's left edge. A
  // missing row gives an empty rectangle.
  return visualItemRect(it).adjusted(kLabelLeft, 0, 0, 0);
}

QImage TMCCollectionList::renderRow(int index) const {
  const TMCCListData* row = PackRow(index);
  if (!row) return {};
  // The image is one viewport-wide row at a pixel ratio of 1, transparent under anything the row
  // leaves unpainted.
  QImage img(QSize(viewport()->width(), kRowHeight), QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  paintRow(p, img.rect(), *row);
  return img;
}

// All areas are row-local and end at least 5 pixels before the next painted element, which keeps
// the promise that no text lies over another text or over a button.
std::vector<TMCCollectionList::PlacedText> TMCCollectionList::placeTexts(const TMCCListData& row) const {
  std::vector<PlacedText> out;
  // Lays `text` out in `area`, cut to the area's width, and notes where its ink lands.
  auto place = [&](QRect area, int points, QColor color, Qt::Alignment align, const QString& text) {
    // Empty text or a closed area adds nothing, so the vector holds only texts that will be drawn.
    if (text.isEmpty() || area.width() <= 0) return;
    const QFontMetrics fm(yaheiPointFont(points));
    PlacedText t{area, points, color, align | Qt::AlignTop, fm.elidedText(text, Qt::ElideRight, area.width()), {}};
    // ink is the glyphs' own box for the elided text, cut to the area.
    t.ink = fm.boundingRect(area, static_cast<int>(t.align | Qt::TextSingleLine), t.text).intersected(area);
    out.push_back(t);
  };
  const QColor grey(206, 206, 206), failRed(214, 69, 65);
  // imStatus 1 is a configured pack and 0 an unfinished one; any other value gets only the name
  // and the creation date.
  const bool configured = row.imStatus == 1;
  // The name stops before the first thing on its right: the buttons, or the delete area.
  place(QRect(20, 13, (configured ? 575 : 545) - 20, 30), 12, QColor(64, 64, 64), Qt::AlignLeft, q(row.imName));
  place(QRect(20, 50, 175, 25), 10, grey, Qt::AlignLeft, QStringLiteral("创建于 ") + q(row.inTime));
  if (configured) {
    // Configured packs: a failure shortens the debug date to end at 320, because the failure text
    // starts at 325.
    if (!row.dbgTime.empty())
      place(QRect(200, 50, (row.failed ? 320 : 575) - 200, 25), 10, grey, Qt::AlignLeft,
            QStringLiteral("调试于 ") + q(row.dbgTime));
    if (row.failed)
      place(QRect(325, 50, kConfiguredRetryRect.left() - 5 - 325, 25), 10, failRed, Qt::AlignLeft, q(row.progressText));
    return out;
  }
  if (row.imStatus != 0) return out;
  if (row.failed) {
    // Why, in full where it fits, left of the bar; "下载失败" and the retry under it.
    place(QRect(200, 50, 545 - 200, 25), 10, failRed, Qt::AlignLeft, q(row.progressText));
    // kRetryRect starts at 750, which leaves 750 - 5 - 640 = 105 pixels for the state text.
    place(QRect(640, 50, kRetryRect.left() - 5 - 640, 25), 10, failRed, Qt::AlignLeft, q(row.stateText));
    return out;
  }
  // Right-aligned above the bar, with the bar's left edge and its 180-pixel width.
  place(QRect(620, 8, 180, 20), 9, QColor(150, 150, 150), Qt::AlignRight, q(row.speedText));
  // The figures on the right keep their full width; the count on the left gets what is left.
  const QFontMetrics fm(yaheiPointFont(10));
  const QRect under(640, 50, 160, 25);
  // Example: progress text 60 pixels wide gives an area from 740 to 799 (under.right() is 799),
  // and the state text gets 160 - 60 - 6 = 94 pixels from 640. Figures wider than 160 take the
  // whole width, and the state text's width goes negative, so place skips it.
  const int figures = std::min(under.width(), fm.horizontalAdvance(q(row.progressText)));
  place(QRect(under.right() - figures + 1, under.top(), figures, under.height()), 10, grey, Qt::AlignRight,
        q(row.progressText));
  place(QRect(under.left(), under.top(), under.width() - figures - 6, under.height()), 10, grey, Qt::AlignLeft,
        q(row.stateText));
  return out;
}

std::vector<QRect> TMCCollectionList::buttonAreas(const TMCCListData& row) const {
  std::vector<QRect> out;
  if (row.imStatus == 1) {
    // One slot at 580 holds either delete or rename and appears when either flag is on; upload,
    // configure and run follow.
    if (canDelete_ || canReName_) out.push_back(QRect(580, 16, 48, 48));
    for (int x : {640, 700, 760}) out.push_back(QRect(x, 16, 48, 48));
    if (row.failed) out.push_back(kConfiguredRetryRect);
  } else if (row.imStatus == 0) {
    if (canDelete_) out.push_back(QRect(550, 16, 48, 48));
    out.push_back(QRect(620, 30, 180, 12));  // the bar
    out.push_back(QRect(620, 53, 16, 12));   // the download icon
    if (row.failed) out.push_back(kRetryRect);
  }
  return out;
}

void TMCCollectionList::paintRow(QPainter& painter, const QRect& bounds, const TMCCListData& row) const {
  // The row is painted off-screen at the device's pixel ratio and copied to bounds at the end, so
  // all coordinates below are row-local.
  QImage img = rowpaint::makeRowImage(bounds.size(), painter.device()->devicePixelRatioF());
  {
    QPainter p(&img);
    p.setRenderHint(QPainter::TextAntialiasing);
    for (const PlacedText& t : placeTexts(row)) {
      p.setFont(yaheiPointFont(t.points));
      p.setPen(t.color);
      p.drawText(t.area, static_cast<int>(t.align | Qt::TextSingleLine), t.text);
    }
    auto pic = [&](int x, int y, Pic which) { p.drawPixmap(x, y, pics_[which]); };
    // A small rounded button with white text: the "未调试" badge and the retry.
    auto badge = [&](const QRect& box, QColor fill, const QString& text) {
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(fill);
      p.setBrush(fill);
      p.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 1.5, 1.5);
      p.setRenderHint(QPainter::Antialiasing, false);
      p.setFont(yaheiPointFont(10));
      p.setPen(Qt::white);
      p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text);
    };
    const int hotButton = row.hotButton;
    const QColor purple(130, 51, 204), purpleHot(155, 89, 220);
    if (row.imStatus == 1) {
      // The badge sits where the debug date would be; placeTexts skips that date when dbgTime is
      // empty, so the two never overlap.
      if (row.dbgTime.empty()) badge(QRect(200, 50, 50, 20), purple, QStringLiteral("未调试"));
      if (row.failed) badge(kConfiguredRetryRect, hotButton == Retry ? purpleHot : purple, QStringLiteral("重试"));
      if (canDelete_) pic(580, 16, hotButton == Delete ? DeleteO : DeleteN);
      // Both pictures use x 580, so with both flags on the rename picture covers the delete one.
      if (canReName_) pic(580, 16, hotButton == Rename ? ModifyO : ModifyN);
      pic(640, 16, hotButton == Upload ? UploadO : UploadN);
      pic(700, 16, hotButton == Configure ? DebugO : DebugN);
      pic(760, 16, hotButton == Run ? RunO : RunN);
    } else if (row.imStatus == 0) {
      if (canDelete_) pic(550, 16, hotButton == Delete ? DeleteO : DeleteN);
      p.fillRect(QRect(620, 30, 180, 12), QColor(230, 230, 230));
      // Not clipped to the track: the owner keeps the figure within 0..100. A stopped
      // download's bar turns from amber to a muted red.
      const int bar = row.progress * 18 / 10;
      if (bar > 0) p.fillRect(QRect(620, 30, bar, 12), row.failed ? QColor(235, 150, 140) : QColor(255, 204, 1));
      pic(620, 53, Down);
      if (row.failed) badge(kRetryRect, hotButton == Retry ? purpleHot : purple, QStringLiteral("重试"));
    }
    rowpaint::separator(p, bounds.size(), 1);
  }
  painter.drawImage(bounds.topLeft(), img);
}

void TMCCollectionList::setHot(int index, int button, const QString& hint) {
  // The index must name a row, because the record is dereferenced without a check.
  TMCCListData* row = PackRow(index);
  row->hotButton = button;
  hint_ = hint;
  // hint_ feeds the ToolTip event in viewportEvent; an empty hint also hides any tooltip already
  // on screen.
  setToolTip(hint);
  if (hint.isEmpty()) QToolTip::hideText();
  RefreshRow(index);
}

void TMCCollectionList::mousePressEvent(QMouseEvent* event) {
  // The base class runs first, so selection and current-item changes happen before the signal is
  // emitted.
  QListWidget::mousePressEvent(event);
  if (event->button() != Qt::LeftButton || count() == 0) return;
  QListWidgetItem* it = itemAt(event->position().toPoint());
  if (!it) return;
  const int index = row(it);
  const TMCCListData& r = *PackRow(index);
  const QPoint at = event->position().toPoint() - labelRect(index).topLeft();
  int button = None;
  // Retry is tested first, and only on failed rows, so on those rows its area takes precedence
  // over any button it overlaps.
  if (r.failed && (r.imStatus == 0 ? kRetryRect : kConfiguredRetryRect).contains(at)) {
    button = Retry;
  } else if (r.imStatus == 0) {
    // Answers whether or not delete mode is on: the owner asks before deleting anyway.
    if (kUnconfiguredDeleteRect.contains(at)) button = Delete;
  } else if (kFirstButtonRect.contains(at)) {
    // With both flags on, Rename wins because it is assigned last; with neither flag the press
    // reports nothing.
    if (canDelete_) button = Delete;
    if (canReName_) button = Rename;
  } else if (kConfigureRect.contains(at)) {
    button = Configure;
  } else if (kRunRect.contains(at)) {
    button = Run;
  } else if (kUploadRect.contains(at)) {
    button = Upload;
  }
  // itemIndex is the row's current position, which a later ShowPackRows rebuild can change.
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
  // Each branch calls setHot only when the lit button really changes, so a move within one button
  // repaints nothing.
  const int hot = r.hotButton;
  // Only the buttons the row paints light up and give a hint: a downloading row has only
  // its delete area, a configured row its four buttons.
  const bool configured = r.imStatus == 1;
  if (r.failed && (configured ? kConfiguredRetryRect : kRetryRect).contains(at)) {
    if (hot != Retry) setHot(index, Retry, QStringLiteral("重试"));
    return;
  }
  if (kFirstButtonRect.contains(at)) {
    // Also covers the right end of a downloading row's delete area, where nothing changes.
    if (!configured || hot == Delete || hot == Rename) return;
    if (canDelete_ || canReName_) {
      // Rename takes the shared slot when it is allowed, as in mousePressEvent, but both show the
      // same hint.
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
  // Reached from any area that lights nothing, including the first slot when neither flag is on.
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
    // The event is consumed, so the tooltip shows hint_ at the cursor and the base class never
    // shows one of its own.
    return true;
  }
  // Leave also reaches the base class after the rows are unlit.
  return QListWidget::viewportEvent(event);
}

}  // namespace bw::gui
