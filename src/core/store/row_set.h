#pragma once
// Values bound into SQL statements and the rows a query gives back.
//
// Every value that reaches a statement is bound as a parameter ("?" in the statement text),
// never pasted into it, so a quote in a catalog name cannot change what a statement does and
// texts are stored exactly as they are.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace bw {

// One SQL value: NULL, a 64-bit integer, a real or a UTF-8 text.
class SqlValue {
 public:
  enum class Kind { Null, Integer, Real, Text };

  SqlValue() = default;
  SqlValue(std::nullptr_t) {}
  template <std::integral T>
  SqlValue(T v) : kind_(Kind::Integer), int_(static_cast<std::int64_t>(v)) {}
  SqlValue(double v) : kind_(Kind::Real), real_(v) {}
  SqlValue(const char* v) : kind_(Kind::Text), text_(v ? v : "") {}
  SqlValue(std::string v) : kind_(Kind::Text), text_(std::move(v)) {}
  SqlValue(std::string_view v) : kind_(Kind::Text), text_(v) {}

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::Null; }
  // The value as text: integers and reals in decimal, NULL as "".
  std::string text() const;
  // The value as an integer: a text is read as SQLite reads it (leading decimal digits, else
  // 0); NULL is 0.
  std::int64_t integer() const;
  // Raw access for the binding code.
  std::int64_t rawInteger() const { return int_; }
  double rawReal() const { return real_; }
  const std::string& rawText() const { return text_; }

  bool operator==(const SqlValue&) const = default;

 private:
  Kind kind_ = Kind::Null;
  std::int64_t int_ = 0;
  double real_ = 0;
  std::string text_;
};

// The values for the "?" placeholders of one statement, in order.
using SqlParams = std::vector<SqlValue>;

// A failed statement: the statement text and the engine's message.
class SqlError : public std::runtime_error {
 public:
  SqlError(std::string sql, const std::string& message) : std::runtime_error(message), sql_(std::move(sql)) {}
  const std::string& sql() const { return sql_; }

 private:
  std::string sql_;
};

// The result of a query, held in memory. Columns are looked up by name without regard to
// case ("imName", "IMNAME" and "imname" are the same column); an unknown column reads as
// NULL. A cleared or failed query has no columns and no rows.
class RowSet {
 public:
  class Row {
   public:
    Row(const RowSet& set, std::size_t index) : set_(&set), index_(index) {}
    const SqlValue& value(std::string_view column) const;
    std::string text(std::string_view column) const { return value(column).text(); }
    std::int64_t integer(std::string_view column) const { return value(column).integer(); }
    bool isNull(std::string_view column) const { return value(column).isNull(); }

   private:
    const RowSet* set_;
    std::size_t index_;
  };

  class Iterator {
   public:
    Iterator(const RowSet& set, std::size_t index) : set_(&set), index_(index) {}
    Row operator*() const { return Row(*set_, index_); }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator==(const Iterator& o) const { return index_ == o.index_; }

   private:
    const RowSet* set_;
    std::size_t index_;
  };

  int count() const { return static_cast<int>(rows_.size()); }
  bool empty() const { return rows_.empty(); }
  Row row(std::size_t index) const { return Row(*this, index); }
  Row operator[](std::size_t index) const { return row(index); }
  Iterator begin() const { return Iterator(*this, 0); }
  Iterator end() const { return Iterator(*this, rows_.size()); }

  // The column names as the statement gives them.
  const std::vector<std::string>& columns() const { return columns_; }
  // Index of a column (case-insensitive), or -1.
  int columnIndex(std::string_view name) const;
  bool hasColumn(std::string_view name) const { return columnIndex(name) >= 0; }

  void clear();
  // Used by the code that runs queries.
  void setColumns(std::vector<std::string> names);
  void addRow(std::vector<SqlValue> values) { rows_.push_back(std::move(values)); }

 private:
  std::vector<std::string> columns_;
  std::vector<std::vector<SqlValue>> rows_;
};

// One row of a statement as it is stepped, read in place by column position (the order the
// statement names its columns in): for reads of many rows, where copying every value into a
// RowSet first cost more than reading them. Valid only inside the visitor it is handed to.
class StepRow {
 public:
  // As SqlValue reads them: NULL as "" and as 0, a text as the engine reads a number.
  virtual std::string text(int column) const = 0;
  virtual std::int64_t integer(int column) const = 0;

 protected:
  ~StepRow() = default;
};
using RowVisitor = std::function<void(const StepRow&)>;

}  // namespace bw
