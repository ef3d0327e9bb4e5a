// See MapiTableImpl.h.
#include "platform/mapi/MapiTableImpl.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "platform/mapi/MapiGuids.h"
#include "platform/mapi/MapiMemory.h"

namespace mapi {

// Each row gets one cell per column, looked up by property ID rather than full tag, so a column
// asked for with another type still finds the stored value. Absent properties keep a default cell.
void ProjectRows(const std::vector<PropMap>& maps, const std::vector<ULONG>& columns, std::vector<TableRow>& rows) {
  rows.assign(maps.size(), TableRow(columns.size()));
  for (size_t r = 0; r < maps.size(); ++r)
    for (size_t c = 0; c < columns.size(); ++c) {
      auto found = maps[r].find(PROP_ID(columns[c]));
      if (found != maps[r].end()) rows[r][c] = found->second;
    }
}

// The columns are the union of property IDs over all rows, in first-seen order, each with the tag
// of its first occurrence. The lambda holds its own copy of the rows.
MapiTableImpl* MapiTableImpl::FromRows(const std::vector<PropMap>& rows) {
  std::vector<ULONG> columns;
  std::set<ULONG> seen;
  for (const PropMap& row : rows)
    for (const auto& [pid, prop] : row)
      if (seen.insert(pid).second) columns.push_back(prop.tag);
  return new MapiTableImpl(columns, [rows](const std::vector<ULONG>& cols, std::vector<TableRow>& out) {
    ProjectRows(rows, cols, out);
    return S_OK;
  });
}

HRESULT MapiTableImpl::QueryInterface(const IID& iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IMAPITable) {
    AddRef();
    *out = static_cast<IMAPITable*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// No extended error information is kept, so the result is always null.
HRESULT MapiTableImpl::GetLastError(HRESULT, ULONG, MAPIERROR** error) {
  if (error) *error = nullptr;
  return S_OK;
}

// Marks the table unloaded so the next read re-projects the rows for the new columns.
HRESULT MapiTableImpl::SetColumns(const SPropTagArray* columns, ULONG) {
  if (!columns) return MAPI_E_INVALID_PARAMETER;
  columns_.assign(columns->aulPropTag, columns->aulPropTag + columns->cValues);
  loaded_ = false;
  return S_OK;
}

// The array comes from MAPIAllocateBuffer, so the caller frees it with MAPIFreeBuffer.
HRESULT MapiTableImpl::QueryColumns(ULONG, SPropTagArray** columns) {
  if (!columns) return MAPI_E_INVALID_PARAMETER;
  void* block = nullptr;
  HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(CbNewSPropTagArray(static_cast<ULONG>(columns_.size()))), &block);
  if (FAILED(hr)) return hr;
  auto* tags = static_cast<SPropTagArray*>(block);
  tags->cValues = static_cast<ULONG>(columns_.size());
  std::copy(columns_.begin(), columns_.end(), tags->aulPropTag);
  *columns = tags;
  return S_OK;
}

// Rows are built lazily on first use after construction or SetColumns. A failing loader leaves
// loaded_ false, so the next call retries it. The cursor is clamped in case the new row count is
// smaller.
HRESULT MapiTableImpl::Load() {
  if (loaded_) return S_OK;
  HRESULT hr = loader_(columns_, rows_);
  lastError_ = hr;
  if (FAILED(hr)) return hr;
  loaded_ = true;
  cursor_ = std::min(cursor_, rows_.size());
  return S_OK;
}

HRESULT MapiTableImpl::GetRowCount(ULONG, ULONG* count) {
  if (!count) return MAPI_E_INVALID_PARAMETER;
  if (HRESULT hr = Load(); FAILED(hr)) return hr;
  *count = static_cast<ULONG>(rows_.size());
  return S_OK;
}

// Example: with 5 rows, the cursor at 4 and rowCount 3, the target is clamped to 5 and `sought` is
// 1. Any other bookmark is rejected.
HRESULT MapiTableImpl::SeekRow(LONG bookmark, LONG rowCount, LONG* sought) {
  if (HRESULT hr = Load(); FAILED(hr)) return hr;
  int64_t base = bookmark == BOOKMARK_BEGINNING ? 0 : bookmark == BOOKMARK_CURRENT ? static_cast<int64_t>(cursor_)
               : bookmark == BOOKMARK_END ? static_cast<int64_t>(rows_.size()) : -1;
  if (base < 0) return MAPI_E_INVALID_BOOKMARK;
  int64_t target = std::clamp<int64_t>(base + rowCount, 0, static_cast<int64_t>(rows_.size()));
  if (sought) *sought = static_cast<LONG>(target - base);
  cursor_ = static_cast<size_t>(target);
  return S_OK;
}

// Returns min(rowCount, remaining rows), so rowCount 0 or a cursor at the end gives an empty set.
// cRows grows one row at a time, so FreeProws after a failure frees only the rows already built.
// Columns a row lacks are passed as null cells.
HRESULT MapiTableImpl::QueryRows(LONG rowCount, ULONG, SRowSet** out) {
  if (!out || rowCount < 0) return MAPI_E_INVALID_PARAMETER;
  if (HRESULT hr = Load(); FAILED(hr)) return hr;
  size_t n = std::min<size_t>(static_cast<size_t>(rowCount), rows_.size() - cursor_);
  void* block = nullptr;
  HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(CbNewSRowSet(static_cast<ULONG>(n))), &block);
  if (FAILED(hr)) return hr;
  auto* set = static_cast<SRowSet*>(block);
  set->cRows = 0;
  std::vector<const StoredProp*> cells(columns_.size());
  for (size_t i = 0; i < n; ++i) {
    const TableRow& row = rows_[cursor_ + i];
    for (size_t c = 0; c < columns_.size(); ++c) cells[c] = c < row.size() ? &row[c] : nullptr;
    SRow& dest = set->aRow[i];
    dest.ulAdrEntryPad = 0;
    dest.cValues = static_cast<ULONG>(columns_.size());
    hr = BuildPropArray(columns_, cells, &dest.lpProps, nullptr);
    if (FAILED(hr)) {
      FreeProws(set);
      return hr;
    }
    set->cRows++;
  }
  cursor_ += n;
  *out = set;
  return S_OK;
}

}  // namespace mapi
