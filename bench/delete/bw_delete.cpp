// Removes one folder the way the program removes a deleted pack (`removeTreeBeneath`), or,
// with --std, the way it did before (std::filesystem::remove_all), for side-by-side timing
// with rm -rf.
//   bw-delete [--std] PARENT NAME
#include <cstring>
#include <filesystem>
#include <iostream>

#include "core/common/tree_removal.h"

int main(int argc, char** argv) {
  bool useStd = argc == 4 && std::strcmp(argv[1], "--std") == 0;
  if (argc != (useStd ? 4 : 3)) {
    std::cerr << "usage: bw-delete [--std] PARENT NAME\n";
    return 2;
  }
  const std::filesystem::path parent = argv[useStd ? 2 : 1];
  const std::string name = argv[useStd ? 3 : 2];
  if (useStd) {
    std::error_code ec;
    std::filesystem::remove_all(parent / name, ec);
    if (ec) std::cerr << ec.message() << '\n';
    return ec ? 1 : 0;
  }
  bw::TreeRemoval r = bw::removeTreeBeneath(parent, name);
  if (!r.ok) std::cerr << r.error << '\n';
  return r.ok ? 0 : 1;
}
