#pragma once
// Shared by the owner-drawn lists: each row is painted into an off-screen picture of its
// own size, white, so that nothing of the list's own item painting shows through.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QPoint>
#include <QRect>
#include <QScrollBar>
#include <QString>
#include <functional>
#include <string>

#include "gui/controls/fonts.h"

namespace bw::gui::rowpaint {

inline QString q(const std::string& s) { return QString::fromStdString(s); }

inline QImage makeRowImage(QSize size, qreal dpr) {
  QImage img(size * dpr, QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(dpr);
  img.fill(Qt::white);
  return img;
}

// Text whose top-left corner is at `at` (the way the rows place their texts), one line.
inline void textAt(QPainter& p, QPoint at, int points, QColor color, const QString& text) {
  p.setFont(yaheiPointFont(points));
  p.setPen(color);
  p.drawText(QRect(at, QSize(4096, 256)), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
}

// The separator under a row; header rows get a wider one with an accent over its start.
inline void separator(QPainter& p, QSize size, int width) {
  p.fillRect(QRect(20, size.height() - width, size.width() - 20, width), QColor(217, 217, 217));
}

// The common set-up of the three lists: one column of rows painted by the list itself, no
// frame, read-only, whole-row selection, and mouse moves seen without a pressed button.
inline void setUpRowList(QListWidget* list) {
  list->setFrameShape(QFrame::NoFrame);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setUniformItemSizes(true);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list->setMouseTracking(true);
  list->viewport()->setMouseTracking(true);
  // Rows paint themselves completely; the list's own hover and focus looks stay away.
  list->viewport()->setAttribute(Qt::WA_Hover, false);
  list->setFocusPolicy(Qt::NoFocus);
}

// Refilling a list from the owner's rows keeps where the user was: the selected row (found
// again by its key) and the scroll position.
class KeptPlace {
 public:
  KeptPlace(QListWidget* list, const std::function<std::string(int)>& keyOf) : list_(list) {
    const int current = list->currentRow();
    if (current >= 0) {
      key_ = keyOf(current);
      selected_ = list->currentItem()->isSelected();
    }
    scroll_ = list->verticalScrollBar()->value();
    list->setUpdatesEnabled(false);
  }
  // `indexOf` finds a key in the refilled list (-1 when gone).
  void restore(const std::function<int(const std::string&)>& indexOf) {
    const int index = key_.empty() ? -1 : indexOf(key_);
    if (index >= 0)
      list_->setCurrentRow(index, selected_ ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::NoUpdate);
    list_->verticalScrollBar()->setValue(scroll_);
    list_->setUpdatesEnabled(true);
  }

 private:
  QListWidget* list_;
  std::string key_;
  bool selected_ = false;
  int scroll_ = 0;
};

}  // namespace bw::gui::rowpaint
