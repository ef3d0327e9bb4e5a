// A table: rows fetched by a loader for the current columns when first asked
// for, then served by QueryRows from a cursor. SetColumns drops the loaded
// rows, so the next read sees the store's state at that moment.
#pragma once

#include <functional>
#include <vector>

#include "platform/mapi/PropMap.h"
#include "platform/mapi/RefCounted.h"

namespace mapi {

using TableLoader = std::function<HRESULT(const std::vector<ULONG>& columns, std::vector<TableRow>& rows)>;

class MapiTableImpl : public RefCounted<IMAPITable> {
 public:
  MapiTableImpl(std::vector<ULONG> columns, TableLoader loader)
      : columns_(std::move(columns)), loader_(std::move(loader)) {}
  // A table over rows already in memory; its columns are every property any
  // row has, in the order first met.
  static MapiTableImpl* FromRows(const std::vector<PropMap>& rows);

  HRESULT QueryInterface(const IID& iid, void** out) override;
  HRESULT GetLastError(HRESULT hr, ULONG flags, MAPIERROR** error) override;
  HRESULT SetColumns(const SPropTagArray* columns, ULONG flags) override;
  HRESULT QueryColumns(ULONG flags, SPropTagArray** columns) override;
  HRESULT GetRowCount(ULONG flags, ULONG* count) override;
  HRESULT SeekRow(LONG bookmark, LONG rowCount, LONG* sought) override;
  HRESULT QueryRows(LONG rowCount, ULONG flags, SRowSet** rows) override;

 private:
  HRESULT Load();

  std::vector<ULONG> columns_;
  TableLoader loader_;
  std::vector<TableRow> rows_;
  bool loaded_ = false;
  size_t cursor_ = 0;
  HRESULT lastError_ = S_OK;
};

// Fills `rows` with the cells of `maps` for `columns` (matching by id).
void ProjectRows(const std::vector<PropMap>& maps, const std::vector<ULONG>& columns, std::vector<TableRow>& rows);

}  // namespace mapi
