// Places one stored file into a pack folder the way a pack is assembled (a mod that is not
// unpacked), for timing against cp.   bw-place <source> <target>
#include <cstdio>

#include "core/assembly/archive_extract.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bw-place source target\n");
    return 2;
  }
  const bw::ExtractResult r = bw::copyIntoPlace(argv[1], argv[2]);
  if (!r.ok()) std::fprintf(stderr, "%s\n", r.message.c_str());
  return r.ok() ? 0 : 1;
}
