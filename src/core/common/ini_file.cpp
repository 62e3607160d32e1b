/*
 * Reads an INI file into an ordered list of sections, each an ordered list of key and value
 * entries, and rewrites the whole file from that list after every change. reload fills sections_
 * under mutex_. The read and existence methods search the list, comparing names without regard to
 * case. The write methods edit the list under the same lock and then call save, which writes every
 * section with CRLF line ends through writeFileAtomically. findSection and save take no lock of
 * their own, so every caller already holds mutex_.
 */
#include "core/common/ini_file.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

#include "core/common/fs_util.h"

namespace bw {
namespace {

bool equalsNoCase(const std::string& a, const std::string& b) {
  // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values,
  // which would be undefined.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string trim(const std::string& s) {
  // Carriage return is in the set so that lines of a CRLF file, read one at a time, lose their
  // trailing '\r'; for example "  a = b \r" becomes "a = b".
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) { reload(); }

void IniFile::reload() {
  std::lock_guard lock(mutex_);
  // The list is cleared before the open, so a missing file leaves an empty profile rather than the
  // previous contents.
  sections_.clear();
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;
  std::string line;
  Section* current = nullptr;
  bool first = true;
  while (std::getline(in, line)) {
    // Editors that save UTF-8 may put a byte order mark first; read as text it would turn
    // the first section header into garbage and hide every key under it.
    if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    first = false;
    std::string t = trim(line);
    // Only whole lines are comments: in "a=b ;c" the value is "b ;c".
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t.front() == '[') {
      auto close = t.find(']');
      if (close == std::string::npos) {  // malformed header: ignore its keys too
        current = nullptr;
        continue;
      }
      // The name runs to the first ']', and text after it is ignored: "[ Main ] x" names the
      // section "Main".
      std::string name = trim(t.substr(1, close - 1));
      // A header that repeats an earlier one reopens that section, so the keys of both parts
      // merge.
      current = findSection(name);
      if (!current) {
        sections_.push_back({name, {}});
        // current is set again after each push_back, because growing the vector can move the
        // sections it points into.
        current = &sections_.back();
      }
      continue;
    }
    auto eq = t.find('=');
    // Lines before any header, lines without '=', and lines whose key would be empty are dropped.
    if (!current || eq == std::string::npos || eq == 0) continue;  // garbage line: skip
    std::string key = trim(t.substr(0, eq));
    // The split is at the first '=', so "a=b=c" gives key "a" and value "b=c".
    std::string value = trim(t.substr(eq + 1));
    auto it = std::find_if(current->entries.begin(), current->entries.end(),
                           [&](const Entry& e) { return equalsNoCase(e.key, key); });
    if (it == current->entries.end()) current->entries.push_back({key, value});  // first wins
  }
}

IniFile::Section* IniFile::findSection(const std::string& name) {
  for (auto& s : sections_)
    if (equalsNoCase(s.name, name)) return &s;
  return nullptr;
}

const IniFile::Section* IniFile::findSection(const std::string& name) const {
  for (const auto& s : sections_)
    if (equalsNoCase(s.name, name)) return &s;
  return nullptr;
}

std::string IniFile::readString(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const {
  std::lock_guard lock(mutex_);
  if (const Section* s = findSection(section))
    for (const auto& e : s->entries)
      if (equalsNoCase(e.key, key)) return e.value;
  return defaultValue;
}

// Goes through readString, so the lock is taken only there.
std::int64_t IniFile::readInt(const std::string& section, const std::string& key, std::int64_t defaultValue) const {
  std::string text = readString(section, key, {});
  if (text.empty()) return defaultValue;
  std::int64_t value = 0;
  const char* b = text.data();
  // from_chars accepts a leading '-' but not '+', so the plus sign is stepped over here.
  if (*b == '+') ++b;
  // "42abc" reads as 42, while "abc", an empty value or a number too large for int64 reads as the
  // default.
  auto [end, ec] = std::from_chars(b, text.data() + text.size(), value);
  if (ec != std::errc() || end == b) return defaultValue;
  return value;  // leading digits count, as GetPrivateProfileInt reads them
}

bool IniFile::sectionExists(const std::string& section) const {
  std::lock_guard lock(mutex_);
  return findSection(section) != nullptr;
}

bool IniFile::valueExists(const std::string& section, const std::string& key) const {
  std::lock_guard lock(mutex_);
  if (const Section* s = findSection(section))
    for (const auto& e : s->entries)
      if (equalsNoCase(e.key, key)) return true;
  return false;
}

bool IniFile::writeString(const std::string& section, const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  // A line break in a value would split it into two lines on the next read.
  std::string clean = value;
  std::replace(clean.begin(), clean.end(), '\n', ' ');
  std::replace(clean.begin(), clean.end(), '\r', ' ');
  // A missing section is created with the caller's spelling. An existing key keeps its stored
  // spelling and only its value changes.
  Section* s = findSection(section);
  if (!s) {
    sections_.push_back({section, {}});
    s = &sections_.back();
  }
  auto it =
      std::find_if(s->entries.begin(), s->entries.end(), [&](const Entry& e) { return equalsNoCase(e.key, key); });
  if (it == s->entries.end())
    s->entries.push_back({key, clean});
  else
    it->value = clean;
  // When save fails, the change stays in memory and reaches the disk with the next successful
  // save.
  return save();
}

bool IniFile::writeInt(const std::string& section, const std::string& key, std::int64_t value) {
  return writeString(section, key, std::to_string(value));
}

bool IniFile::eraseSection(const std::string& section) {
  std::lock_guard lock(mutex_);
  auto it = std::remove_if(sections_.begin(), sections_.end(),
                           [&](const Section& s) { return equalsNoCase(s.name, section); });
  sections_.erase(it, sections_.end());
  // Saves even when no section matched, rewriting the file.
  return save();
}

bool IniFile::deleteKey(const std::string& section, const std::string& key) {
  std::lock_guard lock(mutex_);
  if (Section* s = findSection(section)) {
    auto it =
        std::remove_if(s->entries.begin(), s->entries.end(), [&](const Entry& e) { return equalsNoCase(e.key, key); });
    s->entries.erase(it, s->entries.end());
  }
  // Saves even when no section or key matched.
  return save();
}

bool IniFile::save() const {
  // A default-constructed IniFile has no path, so every write on it returns false.
  if (path_.empty()) return false;
  std::ostringstream out;
  for (const auto& s : sections_) {
    // Comments and blank lines from the read file are not kept, and a section with no entries is
    // still written as its header.
    out << '[' << s.name << "]\r\n";
    for (const auto& e : s.entries) out << e.key << '=' << e.value << "\r\n";
  }
  // Settings and records hold login strings and paths: for the user alone.
  return writeFileAtomically(path_, out.str(), FileAccess::Private);
}

}  // namespace bw
