#pragma once
// The three small dialogs: the download location and the wipe of all program data, the
// rename of one pack, and the about box's version line.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/common/app_context.h"
#include "core/common/user_prompt.h"
#include "core/workflow/pack_deletion.h"
#include "core/workflow/platform_port.h"
#include "core/workflow/ports.h"

namespace bw {

class SettingsPresenter {
 public:
  // With `deletions`, the packs folder of a wipe is removed on their worker.
  SettingsPresenter(AppContext& ctx, UserPrompt& prompt, PlatformPort& platform, PackStore* store,
                    PackDeletions* deletions = nullptr)
      : ctx_(ctx), prompt_(prompt), platform_(platform), store_(store), deletions_(deletions) {}

  // Fills the list and selects the configured location; with nothing configured, a list of one
  // has that one selected (none otherwise: the player chooses).
  void FormCreate();
  // A folder the player picked outside the list ("浏览..."): selected, and added unless the
  // list holds it. Refused with the list's warning, and -1, when the program could not keep
  // packs there (not a folder, or not writable).
  int addLocation(const DownloadLocation& location);
  // Whether "初始化软件" has anything to wipe: not before the packs folder exists.
  bool canWipe() const;
  const std::vector<DownloadLocation>& items() const { return items_; }
  int selectedIndex() const { return selected_; }
  void select(int index) { selected_ = index >= 0 && index < static_cast<int>(items_.size()) ? index : -1; }

  // Stores the chosen location; true when the dialog closes.
  bool btn_OKClick();
  // Stores `folder` directly (the terminal's "location PATH"); same checks and message.
  bool chooseLocation(const std::filesystem::path& folder);
  // Wipes the database and the packs folder after asking; true when the wipe started, after
  // which the program must end. The database goes at once; the packs folder, which may hold
  // many thousand files, goes on the deletions' worker when there are deletions, so the
  // window keeps painting meanwhile, and here otherwise. `ended` runs on the UI thread once
  // all is gone and the closing message has been shown: at once, before the return, without
  // a worker.
  bool btn_initClick(std::function<void()> ended = {});
  bool initEnabled() const { return initEnabled_; }
  // Between the start of a wipe and its end.
  bool wiping() const { return !initEnabled_; }

 private:
  AppContext& ctx_;
  UserPrompt& prompt_;
  PlatformPort& platform_;
  PackStore* store_;
  PackDeletions* deletions_;
  // Gone with the presenter: a wipe that ends after its dialog has closed reports nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::vector<DownloadLocation> items_;
  int selected_ = -1;
  bool initEnabled_ = true;
};

class RenamePresenter {
 public:
  static constexpr std::size_t kMaxNameChars = 64;

  RenamePresenter(AppContext& ctx, UserPrompt& prompt, PlatformPort* platform, PackStore& store, std::string imID,
                  std::string oldName)
      : ctx_(ctx),
        prompt_(prompt),
        platform_(platform),
        store_(store),
        imID_(std::move(imID)),
        oldName_(std::move(oldName)) {}

  // What the edit box starts with.
  const std::string& currentName() const { return oldName_; }
  // Renames folder then row; true when it worked and the dialog closes.
  bool btn_okClick(const std::string& newName);

 private:
  AppContext& ctx_;
  UserPrompt& prompt_;
  PlatformPort* platform_;
  PackStore& store_;
  std::string imID_;
  std::string oldName_;
};

// The edit box's limit: the first `maxChars` characters of UTF-8 text.
std::string cutToChars(const std::string& utf8, std::size_t maxChars);

// The about box's version line.
std::string aboutVersionText(const std::string& appVersion);

}  // namespace bw
