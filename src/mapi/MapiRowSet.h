// The rows of a whole-table query, with a lookup index per column built on
// the first FindRow in that column.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mapi/MapiBuffer.h"
#include "platform/mapi/MapiInterfaces.h"

// Column value rendered as text -> first row that has it.
using ColumnIndex = std::map<std::string, int>;

class MapiRowSet {
 public:
  MapiRowSet() = default;
  explicit MapiRowSet(mapi::SRowSet* rows) : rows_(rows) {}

  // Replaces the rows (and drops the indexes).
  void Reset(mapi::SRowSet* rows);
  int RowCount() const { return rows_ ? static_cast<int>(rows_->cRows) : 0; }
  // Null outside the rows or the row's values.
  const mapi::SPropValue* Cell(int row, int column) const;
  // First row whose cell renders to exactly `text`, or -1. Rendering:
  // PT_STRING8 as is, PT_UNICODE in the local code page, PT_LONG as "%d",
  // PT_BINARY as hex; other cells are not indexed.
  int FindRow(int column, const std::string& text);
  mapi::SRowSet* Raw() const { return rows_.get(); }

 private:
  const ColumnIndex& IndexOf(int column);

  RowSetBuffer rows_;
  std::map<int, ColumnIndex> indexes_;
};
