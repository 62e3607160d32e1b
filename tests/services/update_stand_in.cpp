// Stands in for an installer in the updater's tests: it notes its arguments in the data
// folder it inherits, in one rename so that a reader never sees half of it.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (!data) return 1;
  std::string text = "ran:";
  for (int i = 1; i < argc; ++i) text += (i > 1 ? " " : "") + std::string(argv[i]);
  text += "\n";
  std::string tmp = std::string(data) + "/installer.tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) return 1;
  std::fputs(text.c_str(), f);
  std::fclose(f);
  return std::rename(tmp.c_str(), (std::string(data) + "/installer-ran").c_str()) == 0 ? 0 : 1;
}
