#pragma once
// The resources of a pack, grouped under header rows ("游戏", "MOD", "地图", "光影"):
// TMCEditCollection on the editor page, with an enable check box and, for a disabled
// resource, a delete button; TMCCollectionShow, read-only and smaller, for the preview of a
// shared pack before it is imported.
#include <QListWidget>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "core/common/records.h"

namespace bw::gui {

class ResourceListBase : public QListWidget {
  Q_OBJECT

 public:
  // Appends a header row for the group `name`.
  void AddGroupRow(const std::string& name);
  // Highest index whose resID is `key`, or -1.
  int IndexOfRow(const std::string& key) const;
  int rowHeight() const { return preview_ ? 46 : 76; }
  static constexpr int kLabelLeft = 2;
  QRect labelRect(int index) const;
  QImage renderRow(int index) const;
  void RefreshRow(int index);

 protected:
  ResourceListBase(bool preview, QWidget* parent);
  ~ResourceListBase() override;

  TMCEditCollData* recordAt(int index) const;
  // Inserts `row` directly below the header of `group` (newest first); false and nothing
  // added when that header is missing.
  bool addResource(const std::string& group, std::unique_ptr<TMCEditCollData> row);
  // Refills the list from whole rows, keeping hover by resID, the selection and the scroll.
  void showRows(std::vector<std::unique_ptr<TMCEditCollData>> rows);

 private:
  friend class ResourceRowDelegate;
  void paintRow(QPainter& p, const QRect& bounds, int index) const;

 protected:
  const bool preview_;
  QPixmap deleteN_, deleteO_, checkOn_, checkOff_;
};

class TMCEditCollection : public ResourceListBase {
  Q_OBJECT

 public:
  // (left, top, right, bottom) with right and bottom outside, relative to the label rectangle.
  static constexpr QRect kDeleteRect{QPoint(670, 14), QPoint(720, 63)};
  static constexpr QRect kCheckRect{QPoint(730, 14), QPoint(802, 63)};

  explicit TMCEditCollection(QWidget* parent = nullptr);

  bool AddResourceRow(const std::string& group, TMCEditCollData row);
  bool DeleteResourceRow(const std::string& key);
  TMCEditCollData* FindRow(const std::string& key);
  TMCEditCollData* Row(int index) { return recordAt(index); }
  // The presenter's whole list (headers with their counts, and resources).
  void ShowRows(const std::vector<TMCEditCollData>& rows);

 signals:
  // -1 the row's body, 0 delete, 1 the check box.
  void OnButtonClick(QWidget* sender, int itemIndex, int buttonIndex);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void pressed(QMouseEvent* event);
  void setHot(int index, int button);
};

class TMCCollectionShow : public ResourceListBase {
  Q_OBJECT

 public:
  explicit TMCCollectionShow(QWidget* parent = nullptr);

  bool AddResourceRow(const std::string& group, TMCCollShowData row);
  TMCCollShowData* FindRow(const std::string& key);
  TMCCollShowData* Row(int index) { return static_cast<TMCCollShowData*>(recordAt(index)); }
  void ShowRows(const std::vector<TMCCollShowData>& rows);
};

}  // namespace bw::gui
