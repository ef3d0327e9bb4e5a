// See MapiRowSet.h.
#include "mapi/MapiRowSet.h"

#include "mapi/PropRender.h"
#include "platform/mapi/PropCodec.h"

using namespace mapi;

namespace {

// Renders a cell as its index key; any other property type returns false, so IndexOf leaves that
// cell out. A null string indexes as "".
bool IndexText(const SPropValue& v, std::string& text) {
  switch (PROP_TYPE(v.ulPropTag)) {
    case PT_STRING8: text = v.Value.lpszA ? v.Value.lpszA : ""; return true;
    case PT_UNICODE:
      text = v.Value.lpszW ? Utf16ToUtf8(std::u16string(v.Value.lpszW, WideLength(v.Value.lpszW))) : "";
      return true;
    case PT_LONG: text = std::to_string(v.Value.l); return true;
    case PT_BINARY: text = BinToHex(v.Value.bin.lpb, v.Value.bin.cb); return true;
    default: return false;
  }
}

}  // namespace

// The indexes hold row numbers of the old rows, so they are cleared before the rows are swapped.
void MapiRowSet::Reset(SRowSet* rows) {
  indexes_.clear();
  rows_.reset(rows);
}

// Each row carries its own value count, so the column is checked against that row and not against
// a table width.
const SPropValue* MapiRowSet::Cell(int row, int column) const {
  if (!rows_ || row < 0 || column < 0 || static_cast<ULONG>(row) >= rows_->cRows) return nullptr;
  const SRow& r = rows_->aRow[row];
  if (static_cast<ULONG>(column) >= r.cValues || !r.lpProps) return nullptr;
  return &r.lpProps[column];
}

// Built once per column and then served from indexes_; the returned reference stays good until
// Reset clears the map.
const ColumnIndex& MapiRowSet::IndexOf(int column) {
  auto found = indexes_.find(column);
  if (found != indexes_.end()) return found->second;
  ColumnIndex& index = indexes_[column];
  for (int row = 0; row < RowCount(); ++row) {
    const SPropValue* cell = Cell(row, column);
    std::string text;
    if (cell && IndexText(*cell, text)) index.emplace(std::move(text), row);  // emplace keeps the first row
  }
  return index;
}

int MapiRowSet::FindRow(int column, const std::string& text) {
  const ColumnIndex& index = IndexOf(column);
  auto found = index.find(text);
  return found == index.end() ? -1 : found->second;
}
