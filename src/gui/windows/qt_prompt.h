#pragma once
// The program's message box behind the core's UserPrompt seam.
#include <QPointer>
#include <QWidget>

#include "core/common/user_prompt.h"

namespace bw::gui {

class QtPrompt : public UserPrompt {
 public:
  // The window the boxes are centred on.
  void setOwner(QWidget* owner) { owner_ = owner; }
  bool show(const std::string& text, PromptKind kind) override;

 private:
  QPointer<QWidget> owner_;
};

}  // namespace bw::gui
