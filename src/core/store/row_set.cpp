/*
 * Converts stored values to text or integers and finds a row's column by name, ignoring ASCII
 * case. A missing column or row gives a shared null value, which reads as "" and 0. setColumns
 * drops any rows held.
 */
#include "core/store/row_set.h"

#include <charconv>
#include <cstdio>

namespace bw {
namespace {

// Only ASCII letters are folded, so "resID" matches "RESID", but other bytes must match exactly.
bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A static object, so references to it stay valid for the program's life.
const SqlValue kNull;

}  // namespace

std::string SqlValue::text() const {
  switch (kind_) {
    case Kind::Null: return {};
    case Kind::Integer: return std::to_string(int_);
    case Kind::Real: {
      char buf[32];
      // 15 significant digits, so 0.1 gives "0.1" rather than its binary expansion.
      std::snprintf(buf, sizeof buf, "%.15g", real_);
      return buf;
    }
    case Kind::Text: return text_;
  }
  return {};
}

std::int64_t SqlValue::integer() const {
  switch (kind_) {
    case Kind::Null: return 0;
    case Kind::Integer: return int_;
    // Truncates toward zero: 2.9 gives 2, -2.9 gives -2.
    case Kind::Real: return static_cast<std::int64_t>(real_);
    case Kind::Text: {
      // Like SQLite's own cast: leading blanks, an optional sign, then the digits; anything
      // else gives 0.
      std::size_t i = text_.find_first_not_of(" \t");
      if (i == std::string::npos) return 0;
      if (text_[i] == '+') ++i;
      std::int64_t v = 0;
      // from_chars reads a '-' but not a '+', hence the skip above. Digits followed by other text
      // still count: "12ab" gives 12.
      auto [p, ec] = std::from_chars(text_.data() + i, text_.data() + text_.size(), v);
      (void)p;
      return ec == std::errc() ? v : 0;
    }
  }
  return 0;
}

const SqlValue& RowSet::Row::value(std::string_view column) const {
  int c = set_->columnIndex(column);
  if (c < 0 || index_ >= set_->rows_.size()) return kNull;
  const auto& r = set_->rows_[index_];
  return static_cast<std::size_t>(c) < r.size() ? r[static_cast<std::size_t>(c)] : kNull;
}

// The first matching column wins.
int RowSet::columnIndex(std::string_view name) const {
  for (std::size_t i = 0; i < columns_.size(); ++i)
    if (sameNameIgnoringCase(columns_[i], name)) return static_cast<int>(i);
  return -1;
}

void RowSet::clear() {
  columns_.clear();
  rows_.clear();
}

void RowSet::setColumns(std::vector<std::string> names) {
  columns_ = std::move(names);
  rows_.clear();
}

}  // namespace bw
