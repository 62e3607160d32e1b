#pragma once
// The tests drive the mouse through the window system interface, but the display's real
// pointer is still there: a window that opens under it gets a real enter event some time
// later, which would move the hover away from where the test put it. Parking the pointer in
// the screen's far corner, where no test window reaches, keeps it out of the way.
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

inline void parkPointer() {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  QCursor::setPos(screen.bottomRight());
}

#include <QTest>
#include <QWidget>

// Puts the test's mouse into `w` at its bottom-right corner. Qt drops a move to the same
// place as the last one, and the last test may have ended exactly there; two different
// places make sure the window learns that the mouse is in it.
inline void mouseInto(QWidget* w) {
  QTest::mouseMove(w, QPoint(w->width() - 3, w->height() - 3));
  QTest::mouseMove(w, QPoint(w->width() - 2, w->height() - 2));
}
