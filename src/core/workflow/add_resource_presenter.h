#pragma once
// The add-resource window's logic without pixels: the catalog page of mods, maps and shader
// packs sends "bwpk://down=" links, and each adds one resource to the selection of the pack
// being built or edited. The window only draws the counters and closes itself.
#include <map>
#include <string>

#include "core/common/app_context.h"
#include "core/common/user_prompt.h"
#include "core/workflow/ports.h"

namespace bw {

class AddResourceView {
 public:
  virtual ~AddResourceView() = default;
  virtual void setText(const std::string& /*control*/, const std::string& /*text*/) {}
  virtual void setImage(const std::string& /*control*/, const std::string& /*resource*/) {}
  virtual void closeWindow() {}
};

class AddResourcePresenter {
 public:
  // Path of the page on the catalog server.
  static constexpr const char* kStartPath = "/list/mod?from=add&ver=v2";

  // `store` reads the link's record (may be null: then no link is understood).
  AddResourcePresenter(AppContext& ctx, UserPrompt& prompt, AddResourceView& view, PackStore* store);

  // The window opens: the five counters of the selection start again from zero, whatever
  // the selection holds, and the three type counters show "_".
  void FormCreate();
  // One link the page navigated to, unchanged.
  void AddResourceFromLink(std::string link);
  // The close button: the window forgets what it added, and everything chosen before it.
  void btn_closeClick();
  // The confirm button: the selection stays for the caller.
  void KOButton4Click();

  std::string text(const std::string& control) const;
  std::string image(const std::string& control) const;

 private:
  void setText(const std::string& control, const std::string& text);
  void setImage(const std::string& control, const std::string& resource);
  void countType(std::int32_t type);

  AppContext& ctx_;
  UserPrompt& prompt_;
  AddResourceView& view_;
  PackStore* store_;
  std::map<std::string, std::string> texts_;
  std::map<std::string, std::string> images_;
};

}  // namespace bw
