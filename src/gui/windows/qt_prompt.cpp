/*
 * Shows a modal message box for a core prompt and returns whether the user agreed. A call from
 * another thread waits while the UI thread shows it. The box's icon follows the prompt kind, and
 * only a Question offers two buttons.
 */
#include "gui/windows/qt_prompt.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>

namespace bw::gui {

bool QtPrompt::show(const std::string& text, PromptKind kind) {
  // The core asks only on the UI thread; a stray call from elsewhere is taken there.
  if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
    bool answer = false;
    // The blocking connection keeps this thread waiting until the lambda has run, so `answer`,
    // captured by reference, is still alive when it is written.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { answer = show(text, kind); }, Qt::BlockingQueuedConnection);
    return answer;
  }
  QWidget* parent = owner_ && owner_->isVisible() ? owner_.data() : nullptr;
  QMessageBox box(parent);
  box.setObjectName("frm_MCMessageBox");
  box.setWindowTitle(QStringLiteral("我的世界Blockwright"));
  box.setText(QString::fromStdString(text));
  switch (kind) {
    case PromptKind::Information: box.setIcon(QMessageBox::Information); break;
    case PromptKind::Warning: box.setIcon(QMessageBox::Warning); break;
    case PromptKind::Error: box.setIcon(QMessageBox::Critical); break;
    case PromptKind::Question: box.setIcon(QMessageBox::Question); break;
  }
  if (kind == PromptKind::Question) {
    box.addButton(QStringLiteral("确定"), QMessageBox::YesRole);
    box.addButton(QStringLiteral("取消"), QMessageBox::NoRole);
  } else {
    box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
  }
  box.exec();
  // Any kind but Question always counts as agreement. A Question is true only when the button
  // pressed has the Yes role.
  return kind != PromptKind::Question || box.buttonRole(box.clickedButton()) == QMessageBox::YesRole;
}

}  // namespace bw::gui
