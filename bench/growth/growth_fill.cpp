// Grows a library to a number of packs through the real store: every new pack is the first
// pack's selection again, written by createPackRecords under a fresh id and name, marked
// configured and given its (empty) folder, as the terminal would leave it. Run with the same
// environment as blockwright-cli, so it finds the same data folder and download location.
//
//   growth_fill 1000
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <unordered_set>

#include "core/common/app_context.h"
#include "core/common/user_prompt.h"
#include "core/store/download_records.h"
#include "core/store/pack_records.h"
#include "core/store/pack_rows.h"

namespace {

class QuietPrompt : public bw::UserPrompt {
 public:
  bool show(const std::string& text, bw::PromptKind) override {
    std::cerr << "growth_fill: " << text << '\n';
    return false;
  }
};

std::string newPackId(std::mt19937_64& rng) {
  static const char* hex = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 32; ++i) id += hex[rng() % 16];
  return id;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: growth_fill PACKS\n";
    return 2;
  }
  const long want = std::strtol(argv[1], nullptr, 10);
  bw::AppContext ctx;
  if (!bw::loadStartupConfig(ctx)) {
    std::cerr << "growth_fill: no download location\n";
    return 1;
  }
  QuietPrompt prompt;
  bw::TDM db(ctx.databasePath(), prompt);
  if (!db.ConnectDatabase()) return 1;
  auto packs = bw::readPackRows(db);
  auto known = bw::readKnownResources(db);
  if (!packs || packs->empty() || !known) {
    std::cerr << "growth_fill: make the first pack with blockwright-cli create first\n";
    return 1;
  }
  const bw::TMCCListData first = packs->front();
  std::unordered_set<std::string> members;
  for (const auto& m : first.resources) members.insert(m.resID);
  bw::ResInfoList selection;
  for (const auto& e : *known)
    if (members.count(e->resID)) selection.push_back(e);

  std::mt19937_64 rng(static_cast<std::uint64_t>(want));
  for (long n = static_cast<long>(packs->size()); n < want; ++n) {
    {
      bw::MutexLock lock(ctx.listsMutex);
      ctx.currentPackId = newPackId(rng);
      ctx.selectedResources = selection;
      ctx.knownResources = *known;
    }
    if (!bw::createPackRecords(ctx, db, "bench")) return 1;
    (void)bw::markPackConfigured(db, ctx.currentPackId);
    auto name = bw::packNameOf(db, ctx.currentPackId);
    if (!name || name->empty()) return 1;
    std::filesystem::create_directories(ctx.packsRoot / *name / ".minecraft");
  }
  std::cout << want << " packs\n";
  return 0;
}
