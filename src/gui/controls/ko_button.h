#pragma once
// TKOButton: the picture button of every window. It paints one of four looks (normal,
// pressed, hot, disabled) from one strip of four frames or from four separate pictures, can
// stay pressed as one of a group of navigation buttons, and can show a caption (optionally
// with a white glow) and a small number badge.
#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace bw::gui {

enum TQ5ButtonLayout { blImage, blDownImage };
enum TQ5ButtonStyle { bsDefault, bsFlat, bsNoFrame };

class TKOButton : public QWidget {
  Q_OBJECT

 public:
  enum State : int { Normal = 0, Pressed = 1, Hot = 2, Disabled = 3 };

  // Throws std::runtime_error when the badge picture "KO_Btn_Number" is missing: it is part
  // of the program, and a button without it would draw a broken badge.
  explicit TKOButton(QWidget* parent = nullptr);
  ~TKOButton() override;

  TQ5ButtonLayout ButtonLayout() const { return layout_; }
  void SetButtonLayout(TQ5ButtonLayout layout);
  TQ5ButtonStyle ButtonStyle() const { return style_; }
  void SetButtonStyle(TQ5ButtonStyle style);

  bool Down() const { return down_; }
  // Pushes the button down or lets it up; a no-op while disabled or when nothing changes.
  // Going down or up releases the other buttons of a non-zero group.
  void SetDown(bool value);

  int GroupID() const { return groupId_; }
  void SetGroupID(int id) { groupId_ = id; }

  // With OneImage, the looks are the four equal frames of Image's horizontal strip.
  bool OneImage() const { return oneImage_; }
  void SetOneImage(bool on) { oneImage_ = on; }
  const QPixmap& Image() const { return image_; }
  void SetImage(const QPixmap& strip);
  void SetImageNormal(const QPixmap& p);
  void SetImageDown(const QPixmap& p);
  void SetImageOver(const QPixmap& p);
  void SetImageDisabled(const QPixmap& p);

  bool ShowCaption() const { return showCaption_; }
  void SetShowCaption(bool on);
  QString Caption() const { return caption_; }
  void SetCaption(const QString& text);
  Qt::Alignment Alignment() const { return alignment_; }
  // Qt::AlignLeft, Qt::AlignRight or Qt::AlignHCenter.
  void SetAlignment(Qt::Alignment a);
  bool TextShadow() const { return textShadow_; }
  void SetTextShadow(bool on);
  // The caption's colour (the font colour of the forms).
  QColor FontColor() const { return fontColor_; }
  void SetFontColor(const QColor& c);

  int Number() const { return number_; }
  void SetNumber(int n);
  bool ShowNumber() const { return showNumber_; }
  void SetShowNumber(bool on);

  int Tag() const { return tag_; }
  void SetTag(int tag) { tag_ = tag; }

  // The current look, 0..3.
  State state() const { return state_; }

  // Renders the button alone (transparent where its pictures are) at its size.
  QImage renderImage() const;

  QSize sizeHint() const override { return {75, 25}; }

 signals:
  void OnClick();
  void OnDblClick();
  void OnMouseDown(Qt::MouseButton button, QPoint pos);
  void OnMouseMove(QPoint pos);
  void OnMouseUp(Qt::MouseButton button, QPoint pos);
  void OnMouseEnter(bw::gui::TKOButton* sender);
  void OnMouseExit(bw::gui::TKOButton* sender);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  bool heldDown() const { return layout_ == blDownImage && down_; }
  void releaseGroup();
  void setState(State s);
  void paintInto(QImage& img) const;
  // Returns true when the press was taken (a left press on a button that is not held down).
  bool press(QMouseEvent* event);

  TQ5ButtonLayout layout_ = blImage;
  TQ5ButtonStyle style_ = bsDefault;
  bool down_ = false;
  int groupId_ = 0;
  bool oneImage_ = false;
  QPixmap image_, imageNormal_, imageDown_, imageOver_, imageDisabled_;
  bool showCaption_ = false;
  QString caption_;
  Qt::Alignment alignment_ = Qt::AlignLeft;
  bool textShadow_ = false;
  QColor fontColor_ = Qt::black;
  int number_ = 0;
  bool showNumber_ = false;
  int tag_ = 0;
  State state_ = Normal;
  QPixmap badge_;
  // A left press landed on this button, so a release over it is a click.
  bool leftPressed_ = false;
};

}  // namespace bw::gui
