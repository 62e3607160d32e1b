#pragma once
// The main window's web pieces: its two browsers and the web windows it opens (add-resource,
// resource detail, wishing tree, login).
#include "core/common/app_context.h"
#include "core/common/user_prompt.h"
#include "core/workflow/platform_port.h"
#include "gui/windows/main_window.h"

namespace bw {
class PackStore;
}

namespace bw::gui {

// `store` and `applyLogin` are reached when a window opens, so they may be set up after this.
MainWindowParts webParts(AppContext& ctx, UserPrompt& prompt, PlatformPort& platform, std::function<PackStore*()> store,
                         std::function<void(const std::string&)> applyLogin);

}  // namespace bw::gui
