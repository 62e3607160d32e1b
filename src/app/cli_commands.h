#pragma once
#include <string>
#include <vector>

namespace bwcli {

struct Command {
  const char* name;
  int (*run)(const std::vector<std::string>& args, bool assumeYes);
};

// The command of that name, or null.
const Command* findCommand(const std::string& name);

}  // namespace bwcli
