// Unpacks one archive with the program's own extraction, for timing against other tools:
//   bw-extract <archive> <destination> [threads]
#include <cstdio>
#include <cstdlib>

#include "core/assembly/archive_extract.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <archive> <destination> [threads]\n", argv[0]);
    return 2;
  }
  const unsigned threads = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 0;
  auto r = bw::extractArchive(argv[1], argv[2], {}, {}, threads);
  if (!r.ok()) {
    std::fprintf(stderr, "%s\n", r.message.c_str());
    return 1;
  }
  return 0;
}
