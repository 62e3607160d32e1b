/*
 * Lists resources under group header rows. Each list item owns one TMCEditCollData record, and
 * ResourceRowDelegate hands painting to paintRow. The editing list also draws delete and switch
 * pictures, tracks which of them the mouse is over and reports presses through OnButtonClick. The
 * preview list draws smaller text and no pictures. A group's header must be added before any
 * resource can be added to that group.
 */
#include "gui/controls/resource_lists.h"

#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <map>

#include "gui/base/art.h"
#include "gui/controls/row_paint.h"

namespace bw::gui {
namespace {

using rowpaint::q;
using rowpaint::textAt;

// `text` from `at`, cut with an ellipsis to `width` pixels.
void textIn(QPainter& p, QPoint at, int width, int points, QColor color, const QString& text) {
  const QString shown = QFontMetrics(yaheiPointFont(points)).elidedText(text, Qt::ElideRight, width);
  textAt(p, at, points, color, shown);
}

// Every item this list adds is a ResourceItem, which is why recordAt can cast items without
// checking.
constexpr int kResourceItemType = QListWidgetItem::UserType + 2;
// Rows of this group are painted amber, get no count after the header name and no switch or delete
// pictures.
const std::string kGameGroup = "游戏";

class ResourceItem : public QListWidgetItem {
 public:
  explicit ResourceItem(std::unique_ptr<TMCEditCollData> r)
      : QListWidgetItem(nullptr, kResourceItemType), row(std::move(r)) {}
  // The record lives as long as the item, so deleting or clearing items frees their records.
  std::unique_ptr<TMCEditCollData> row;
};

// Compares only the fields that are painted. resID is left out because showRows calls this only on
// rows whose keys already match.
bool samePaint(const TMCEditCollData& a, const TMCEditCollData& b) {
  return a.rowKind == b.rowKind && a.typeName == b.typeName && a.viewName == b.viewName && a.shortDesc == b.shortDesc &&
         a.version == b.version && a.sizeLabel == b.sizeLabel && a.addDate == b.addDate && a.enabled == b.enabled &&
         a.hotButton == b.hotButton && a.childCount == b.childCount;
}

}  // namespace

class ResourceRowDelegate : public QStyledItemDelegate {
 public:
  explicit ResourceRowDelegate(ResourceListBase* list) : QStyledItemDelegate(list), list_(list) {}
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    list_->paintRow(*p, option.rect, index.row());
  }
  // Every row has the same height; the width of 1 is only a minimum.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {1, list_->rowHeight()}; }

 private:
  ResourceListBase* list_;
};

ResourceListBase::ResourceListBase(bool preview, QWidget* parent) : QListWidget(parent), preview_(preview) {
  // A preview list never draws these pictures, so it does not load them.
  if (!preview_) {
    deleteN_ = artPixmap(QStringLiteral("MCEditCollection_delete_n"));
    deleteO_ = artPixmap(QStringLiteral("MCEditCollection_delete_o"));
    checkOn_ = artPixmap(QStringLiteral("MCEditCollection_check_on"));
    checkOff_ = artPixmap(QStringLiteral("MCEditCollection_check_off"));
  }
  setItemDelegate(new ResourceRowDelegate(this));
  rowpaint::setUpRowList(this);
}

ResourceListBase::~ResourceListBase() = default;

TMCEditCollData* ResourceListBase::recordAt(int index) const {
  auto* it = static_cast<ResourceItem*>(item(index));
  // item() returns null out of range, so an index of -1 from IndexOfRow gives null here.
  return it ? it->row.get() : nullptr;
}

void ResourceListBase::AddGroupRow(const std::string& name) {
  std::unique_ptr<TMCEditCollData> row =
      preview_ ? std::make_unique<TMCCollShowData>() : std::make_unique<TMCEditCollData>();
  // Header rows use their name as key, so addResource finds a group's header with
  // IndexOfRow(group).
  row->rowKind = 1;
  row->childCount = 0;
  row->enabled = false;
  row->hotButton = 0;
  row->viewName = name;
  row->resID = name;
  addItem(new ResourceItem(std::move(row)));
}

// Searches from the end, so with duplicate keys the last row wins; -1 when no row matches.
int ResourceListBase::IndexOfRow(const std::string& key) const {
  for (int i = count() - 1; i >= 0; --i)
    if (recordAt(i)->resID == key) return i;
  return -1;
}

bool ResourceListBase::addResource(const std::string& group, std::unique_ptr<TMCEditCollData> row) {
  const int header = IndexOfRow(group);
  // No header means no group: the row is dropped and nothing changes.
  if (header < 0) return false;
  ++recordAt(header)->childCount;
  row->rowKind = 2;
  row->typeName = group;
  // -1 means no button is hot.
  if (!preview_) row->hotButton = -1;
  // Going in right below the header puts the newest resource first in its group. The header is
  // repainted for its new count.
  insertItem(header + 1, new ResourceItem(std::move(row)));
  RefreshRow(header);
  return true;
}

void ResourceListBase::RefreshRow(int index) {
  // Grows the area two pixels above and below, so the separator lines at the row's edges are
  // repainted too.
  if (QListWidgetItem* it = item(index)) viewport()->update(visualItemRect(it).adjusted(0, -2, 0, 2));
}

// With the same keys in the same order, the records are swapped in place and only rows that paint
// differently are repainted. For example, [A, B] shown again as [A, B'] with a new version
// repaints row 1 alone. Any other list is rebuilt.
void ResourceListBase::showRows(std::vector<std::unique_ptr<TMCEditCollData>> rows) {
  bool sameOrder = static_cast<int>(rows.size()) == count();
  for (int i = 0; sameOrder && i < count(); ++i) sameOrder = recordAt(i)->resID == rows[i]->resID;
  if (sameOrder) {
    for (int i = 0; i < count(); ++i) {
      TMCEditCollData& cur = *recordAt(i);
      // Hover state is copied over before comparing, so a hot button is neither lost nor counted
      // as a change.
      rows[i]->hotButton = cur.hotButton;
      const bool changed = !samePaint(cur, *rows[i]);
      static_cast<ResourceItem*>(item(i))->row = std::move(rows[i]);
      if (changed) RefreshRow(i);
    }
    return;
  }
  // On a rebuild, hover state follows each key; new keys start with no hot button.
  std::map<std::string, int> hot;
  for (int i = 0; i < count(); ++i) hot[recordAt(i)->resID] = recordAt(i)->hotButton;
  // The place is taken by key before the clear and found again by key afterwards.
  rowpaint::KeptPlace place(this, [this](int i) { return recordAt(i)->resID; });
  clear();
  for (auto& r : rows) {
    auto h = hot.find(r->resID);
    r->hotButton = h != hot.end() ? h->second : -1;
    addItem(new ResourceItem(std::move(r)));
  }
  place.restore([this](const std::string& key) { return IndexOfRow(key); });
}

QRect ResourceListBase::labelRect(int index) const {
  QListWidgetItem* it = item(index);
  if (!it) return {};
  // Mouse positions are taken relative to this rect and then tested against kDeleteRect and
  // kCheckRect.
  return visualItemRect(it).adjusted(kLabelLeft, 0, 0, 0);
}

QImage ResourceListBase::renderRow(int index) const {
  if (!recordAt(index)) return {};
  QImage img(QSize(viewport()->width(), rowHeight()), QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  paintRow(p, img.rect(), index);
  return img;
}

void ResourceListBase::paintRow(QPainter& painter, const QRect& bounds, int index) const {
  const TMCEditCollData* row = recordAt(index);
  if (!row) return;
  // The row is drawn into an image at the target's pixel ratio and copied in one piece.
  QImage img = rowpaint::makeRowImage(bounds.size(), painter.device()->devicePixelRatioF());
  {
    QPainter p(&img);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QColor amber(255, 204, 0), purple(129, 51, 203), grey(178, 178, 178);
    if (row->rowKind == 1) {
      const bool game = row->viewName == kGameGroup;
      QString name = q(row->viewName);
      // A group with childCount 3 shows its name followed by "(3)".
      if (!game) name += QStringLiteral("(%1)").arg(row->childCount);
      textAt(p, preview_ ? QPoint(20, 17) : QPoint(20, 40), preview_ ? 12 : 14, game ? amber : purple, name);
      // A header gets a two-pixel separator and a 45-pixel bar in its colour on its bottom edge.
      rowpaint::separator(p, bounds.size(), 2);
      p.fillRect(QRect(20, bounds.height() - 2, 45, 2), game ? amber : purple);
    } else {
      // Each column is cut to its width: a long name or version never runs into the next.
      textIn(p, {20, 15}, 385, preview_ ? 10 : 12, QColor(77, 77, 77), q(row->viewName));
      textIn(p, {415, 15}, 58, 10, grey, q(row->version));
      textIn(p, {480, 15}, 72, 10, grey, q(row->sizeLabel));
      textAt(p, {560, 15}, 10, grey, q(row->addDate));
      if (!preview_) {
        textAt(p, {20, 46}, 10, grey, q(row->shortDesc));
        if (row->typeName != kGameGroup) {
          if (row->enabled) {
            p.drawPixmap(730, 14, checkOn_);
          } else {
            p.drawPixmap(730, 14, checkOff_);
            // Only disabled resources show a delete picture; hotButton 0 shows its hover look.
            p.drawPixmap(670, 14, row->hotButton == 0 ? deleteO_ : deleteN_);
          }
        }
      }
      // A header right below takes the place of this row's separator.
      const TMCEditCollData* next = recordAt(index + 1);
      // The last row has no next row, so it always gets a separator.
      if (!next || next->rowKind != 1) rowpaint::separator(p, bounds.size(), 1);
    }
  }
  painter.drawImage(bounds.topLeft(), img);
}

TMCEditCollection::TMCEditCollection(QWidget* parent) : ResourceListBase(false, parent) {}

bool TMCEditCollection::AddResourceRow(const std::string& group, TMCEditCollData row) {
  return addResource(group, std::make_unique<TMCEditCollData>(std::move(row)));
}

bool TMCEditCollection::DeleteResourceRow(const std::string& key) {
  const int index = IndexOfRow(key);
  if (index < 0) return false;
  // The group is read before the item is deleted, because deleting the item frees the record.
  const std::string group = recordAt(index)->typeName;
  delete takeItem(index);
  const int header = IndexOfRow(group);
  // The header's count changes only if the row found by that name really is a header.
  if (header >= 0 && recordAt(header)->rowKind == 1) {
    --recordAt(header)->childCount;
    RefreshRow(header);
  }
  // Every row below the removed one moves up, so the whole view is repainted.
  viewport()->update();
  return true;
}

TMCEditCollData* TMCEditCollection::FindRow(const std::string& key) { return recordAt(IndexOfRow(key)); }

void TMCEditCollection::ShowRows(const std::vector<TMCEditCollData>& rows) {
  std::vector<std::unique_ptr<TMCEditCollData>> copies;
  for (const auto& r : rows) copies.push_back(std::make_unique<TMCEditCollData>(r));
  showRows(std::move(copies));
}

void TMCEditCollection::setHot(int index, int button) {
  recordAt(index)->hotButton = button;
  // Leaving the buttons also removes the tooltip.
  if (button == -1) setToolTip(QString());
  RefreshRow(index);
}

void TMCEditCollection::mousePressEvent(QMouseEvent* event) {
  // The base class handles the press first, so the selection has moved before the signal goes out.
  QListWidget::mousePressEvent(event);
  pressed(event);
}

// Two quick clicks on a switch are two switches, not one lost in a double-click.
void TMCEditCollection::mouseDoubleClickEvent(QMouseEvent* event) {
  QListWidget::mouseDoubleClickEvent(event);
  pressed(event);
}

void TMCEditCollection::pressed(QMouseEvent* event) {
  // The button sent is -1 for the row itself, 0 for delete and 1 for the switch; presses on
  // headers send nothing.
  if (event->button() != Qt::LeftButton || count() == 0) return;
  QListWidgetItem* it = itemAt(event->position().toPoint());
  if (!it) return;
  const int index = row(it);
  const TMCEditCollData& r = *recordAt(index);
  if (r.rowKind == 1) return;
  const QPoint at = event->position().toPoint() - labelRect(index).topLeft();
  int button = -1;
  // The delete area answers only where a delete button is painted (a disabled resource);
  // elsewhere a press there is a press on the row.
  if (!r.enabled && kDeleteRect.contains(at))
    button = 0;
  else if (kCheckRect.contains(at))
    button = 1;
  emit OnButtonClick(this, index, button);
}

void TMCEditCollection::mouseMoveEvent(QMouseEvent* event) {
  QListWidget::mouseMoveEvent(event);
  if (count() == 0) return;
  QListWidgetItem* it = itemAt(event->position().toPoint());
  if (!it) return;
  const int index = row(it);
  const QPoint at = event->position().toPoint() - labelRect(index).topLeft();
  const int hot = recordAt(index)->hotButton;
  const int button = kDeleteRect.contains(at) ? 0 : kCheckRect.contains(at) ? 1 : -1;
  // Only a change of hot button causes a repaint, so moving inside one area costs nothing.
  if (hot != button) setHot(index, button);
}

bool TMCEditCollection::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::Leave) {
    // When the mouse leaves the view, every row's hover look is cleared.
    for (int i = 0; i < count(); ++i)
      if (recordAt(i)->hotButton != -1) setHot(i, -1);
  }
  return ResourceListBase::viewportEvent(event);
}

TMCCollectionShow::TMCCollectionShow(QWidget* parent) : ResourceListBase(true, parent) {}

bool TMCCollectionShow::AddResourceRow(const std::string& group, TMCCollShowData row) {
  return addResource(group, std::make_unique<TMCCollShowData>(std::move(row)));
}

TMCCollShowData* TMCCollectionShow::FindRow(const std::string& key) { return Row(IndexOfRow(key)); }

void TMCCollectionShow::ShowRows(const std::vector<TMCCollShowData>& rows) {
  std::vector<std::unique_ptr<TMCEditCollData>> copies;
  // The records are stored as TMCCollShowData, the same type AddGroupRow makes for a preview list.
  for (const auto& r : rows) copies.push_back(std::make_unique<TMCCollShowData>(r));
  showRows(std::move(copies));
}

}  // namespace bw::gui
