#pragma once
// TMCCollectionList: the owner-drawn list of the user's packs. Each row shows the pack's name
// and dates and, by the pack's state, either its download progress or a row of picture
// buttons (delete or rename, upload, configure, run). A press on a button is reported to the
// owner as a button index; hovering a button shows its "_o" picture and a hint.
#include <QColor>
#include <QListWidget>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <string>
#include <vector>

#include "core/common/records.h"

namespace bw::gui {

class TMCCollectionList : public QListWidget {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 79;
  // Button areas of a row, relative to the row's label rectangle. Given as (left, top,
  // right, bottom) with right and bottom outside, like the areas of the pictures.
  static constexpr QRect kFirstButtonRect{QPoint(580, 16), QPoint(630, 65)};
  static constexpr QRect kUploadRect{QPoint(640, 16), QPoint(690, 65)};
  static constexpr QRect kConfigureRect{QPoint(700, 16), QPoint(750, 65)};
  static constexpr QRect kRunRect{QPoint(760, 16), QPoint(810, 65)};
  static constexpr QRect kUnconfiguredDeleteRect{QPoint(550, 16), QPoint(600, 65)};
  // The retry of a pack whose download was given up on: under the bar of an unfinished
  // pack, before the buttons of a configured one.
  static constexpr QRect kRetryRect{QPoint(750, 51), QPoint(799, 70)};
  static constexpr QRect kConfiguredRetryRect{QPoint(520, 50), QPoint(569, 69)};
  // Where a row's label rectangle starts: after the one-pixel icon column and its margin.
  static constexpr int kLabelLeft = 2;
  // Button indexes reported by OnButtonClick and kept in hotButton.
  enum Button : int { None = -1, Delete = 0, Configure = 1, Run = 2, Upload = 3, Rename = 4, Retry = 5 };

  // One text of a row as it is painted: the area it is laid out in, and its ink.
  struct PlacedText {
    QRect area;
    int points = 10;
    QColor color;
    Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop;
    QString text;  // cut with "…" where it would run into the next element
    QRect ink;     // where the glyphs land
  };

  explicit TMCCollectionList(QWidget* parent = nullptr);
  ~TMCCollectionList() override;

  bool CanDelete() const { return canDelete_; }
  void SetCanDelete(bool on);
  bool CanReName() const { return canReName_; }
  void SetCanReName(bool on);

  // Appends a row; the list keeps its own copy (hotButton -1, unzipGame true).
  void AddPackRow(TMCCListData row);
  // Deletes the first row of `imID`; false when there is none.
  bool DeletePackRow(const std::string& imID);
  // Lowest index of `imID`, or -1.
  int IndexOfPackRow(const std::string& imID) const;
  // Record of the last row of `imID` (highest index), or nullptr. Call RefreshRow after
  // changing it.
  TMCCListData* FindPackRow(const std::string& imID);
  TMCCListData* PackRow(int index);
  const TMCCListData* PackRow(int index) const;
  void RefreshRow(int index);

  // The presenter's whole list, as it hands it over (once a second while downloads run).
  // Only rows whose look changed are repainted; the scroll position, the selection and each
  // row's hover state (hotButton, hint) stay, found by pack id.
  void ShowPackRows(const std::vector<TMCCListData>& rows, bool canDelete, bool canReName);

  // The row's label rectangle, the origin of its button areas, in viewport coordinates.
  QRect labelRect(int index) const;
  // The hint currently set by hovering a button ("删除", "调试", "运行", "上传" or empty).
  QString Hint() const { return hint_; }
  // The row painted alone, at the row's size.
  QImage renderRow(int index) const;
  // The texts a row paints, none over another nor over a painted button.
  std::vector<PlacedText> placeTexts(const TMCCListData& row) const;
  // The areas of the buttons a row paints (pictures and the retry).
  std::vector<QRect> buttonAreas(const TMCCListData& row) const;

 signals:
  void OnButtonClick(QWidget* sender, int itemIndex, int buttonIndex);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  friend class PackRowDelegate;
  void paintRow(QPainter& p, const QRect& bounds, const TMCCListData& row) const;
  void setHot(int index, int button, const QString& hint);

  bool canDelete_ = false;
  bool canReName_ = false;
  QString hint_;
  QPixmap pics_[11];
};

}  // namespace bw::gui
