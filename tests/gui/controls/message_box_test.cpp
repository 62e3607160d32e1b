// The message box: its kinds, its answers to keys and buttons, and the prompt seam over it.
#include "gui/controls/message_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "gui/controls/ko_button.h"
#include "gui/controls/ko_label.h"
#include "park_pointer.h"

using namespace bw::gui;

namespace {

// Runs `act` on the box once ShowMessageBox has put it up, from inside its modal loop.
void whenShown(std::function<void(Tfrm_MCMessageBox*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(0);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    Tfrm_MCMessageBox* box = Tfrm_MCMessageBox::current();
    if (!box || !box->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    act(box);
  });
  timer->start();
}

void pressKey(Tfrm_MCMessageBox* box, Qt::Key key) { QTest::keyClick(box, key); }
void click(TKOButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(10, 10)); }

TEST(MessageBox, KindsAnswerKeysAndButtons) {
  struct Case {
    int kind;
    std::function<void(Tfrm_MCMessageBox*)> act;
    bool confirmed;
    const char* what;
  };
  const Case cases[] = {
      {1, [](auto* b) { pressKey(b, Qt::Key_Return); }, true, "warning, Enter"},
      {1, [](auto* b) { pressKey(b, Qt::Key_Escape); }, false, "warning, Escape"},
      {1, [](auto* b) { pressKey(b, Qt::Key_Space); }, true, "warning, Space"},
      {1, [](auto* b) { click(b->btn_Yes()); }, true, "warning, 确定"},
      {3, [](auto* b) { pressKey(b, Qt::Key_Enter); }, true, "question, Enter"},
      {3, [](auto* b) { pressKey(b, Qt::Key_Escape); }, false, "question, Escape"},
      {3, [](auto* b) { click(b->btn_Cancel()); }, false, "question, 取消"},
      {3, [](auto* b) { click(b->btn_close()); }, false, "question, close button"},
      {3, [](auto* b) { b->close(); }, false, "question, closed otherwise"},
  };
  for (const Case& c : cases) {
    whenShown(c.act);
    EXPECT_EQ(ShowMessageBox("要删除整合包吗？", c.kind), c.confirmed) << c.what;
    EXPECT_EQ(Tfrm_MCMessageBox::current(), nullptr);
  }
}

TEST(MessageBox, OneAtATime) {
  // Boxes asked for while one is up, from its own event loop (as queued link after link
  // would): none nests, each is counted into the box shown, a question is not confirmed.
  int most = 0, dropped = -1;
  std::vector<bool> answers;
  whenShown([&](Tfrm_MCMessageBox* first) {
    for (int i = 0; i < 300; ++i)
      QTimer::singleShot(0, [&, i] { answers.push_back(ShowMessageBox("重复添加资源:x", i % 4)); });
    auto* watch = new QTimer;
    QObject::connect(watch, &QTimer::timeout, [&, watch, first] {
      int up = 0;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<Tfrm_MCMessageBox*>(w) && w->isVisible()) ++up;
      most = std::max(most, up);
      // Whatever is shown on top goes; the first box once the others have been asked for.
      if (Tfrm_MCMessageBox* top = Tfrm_MCMessageBox::current(); top && top != first)
        top->reject();
      else if (answers.size() == 300) {
        dropped = first->droppedBoxes();
        watch->deleteLater();
        first->reject();
      }
    });
    watch->start(1);
  });
  ShowMessageBox("重复添加资源:x", 1);
  EXPECT_EQ(most, 1);
  EXPECT_EQ(dropped, 300);
  EXPECT_EQ(std::count(answers.begin(), answers.end(), true), 0);
  // Afterwards a box is shown again.
  whenShown([](Tfrm_MCMessageBox* b) { pressKey(b, Qt::Key_Return); });
  EXPECT_TRUE(ShowMessageBox("下一个", 1));
}

TEST(MessageBox, LayoutPerKind) {
  struct Case {
    int kind;
    bool icon;
    int yesX;
    bool cancel;
  };
  for (const Case& c : {Case{0, true, 288, false}, Case{1, true, 288, false}, Case{2, true, 288, false},
                        Case{3, true, 202, true}, Case{7, false, 202, true}}) {
    Tfrm_MCMessageBox box(nullptr, c.kind, "text");
    box.show();
    EXPECT_EQ(box.size(), QSize(385, 175));
    EXPECT_EQ(!box.Image1()->pixmap().isNull(), c.icon) << c.kind;
    EXPECT_EQ(box.btn_Yes()->x(), c.yesX) << c.kind;
    EXPECT_TRUE(box.btn_Yes()->isVisible());
    EXPECT_EQ(box.btn_Cancel()->isVisible(), c.cancel) << c.kind;
    EXPECT_EQ(box.KOLable1()->text(), "提示");
  }
}

TEST(MessageBox, LongTextWrapsInsideItsArea) {
  const QString text = QString("下载失败，请检查网络连接后重试。").repeated(8);
  Tfrm_MCMessageBox box(nullptr, 1, text);
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  EXPECT_TRUE(box.lb_msg()->wordWrap());
  EXPECT_EQ(box.lb_msg()->geometry(), QRect(86, 40, 276, 48));
  EXPECT_EQ(box.lb_msg()->text(), text);
}

TEST(MessageBox, CaptionTurnsWhileHovered) {
  parkPointer();
  Tfrm_MCMessageBox box(nullptr, 3, "text");
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  mouseInto(&box);
  EXPECT_EQ(box.btn_Yes()->FontColor(), QColor(127, 127, 127));
  QTest::mouseMove(box.btn_Yes(), QPoint(30, 13));
  EXPECT_EQ(box.btn_Yes()->FontColor(), QColor(Qt::white));
  QTest::mouseMove(&box, QPoint(5, 160));
  EXPECT_EQ(box.btn_Yes()->FontColor(), QColor(127, 127, 127));
}

TEST(MessageBoxPrompt, CaptionAndAnswersAlsoFromAWorker) {
  MessageBoxPrompt prompt;
  QString caption;
  whenShown([&](Tfrm_MCMessageBox* b) {
    caption = b->KOLable1()->text();
    pressKey(b, Qt::Key_Escape);
  });
  EXPECT_TRUE(prompt.showCaptioned("系统提示", "安装路径错误，请选择！", bw::PromptKind::Warning))
      << "a message closed with Escape has still been seen";
  EXPECT_EQ(caption, "系统提示");
  whenShown([](Tfrm_MCMessageBox* b) { pressKey(b, Qt::Key_Escape); });
  EXPECT_FALSE(prompt.show("删除吗？", bw::PromptKind::Question));

  // A worker's question waits for the box on the UI thread.
  whenShown([](Tfrm_MCMessageBox* b) { pressKey(b, Qt::Key_Return); });
  bool answer = false;
  // The worker's end is seen through an atomic, not a call queued through Qt: the thread
  // checker of the sanitizer builds cannot follow Qt's queue.
  std::atomic<bool> asked{false};
  std::thread worker([&] {
    answer = prompt.show("继续吗？", bw::PromptKind::Question);
    asked = true;
  });
  EXPECT_TRUE(QTest::qWaitFor([&] { return asked.load(); }, 30000));
  worker.join();
  EXPECT_TRUE(answer);
}

}  // namespace
