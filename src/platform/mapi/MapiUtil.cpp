// See MapiUtil.h.
#include "platform/mapi/MapiUtil.h"

#include <vector>

#include "platform/mapi/MapiGuids.h"
#include "platform/mapi/MapiMemory.h"

namespace mapi {

// Works only through the table's own calls: it optionally sets the columns, rewinds to the first
// row, counts the rows, then asks QueryRows for exactly that many. The result is every row from
// the start, wherever the cursor was.
HRESULT HrQueryAllRows(IMAPITable* table, const SPropTagArray* columns, const void* restriction,
                       const void* sortOrder, LONG maxRows, SRowSet** rows) {
  if (!table || !rows) return MAPI_E_INVALID_PARAMETER;
  if (restriction || sortOrder) return MAPI_E_TOO_COMPLEX;
  *rows = nullptr;
  if (columns)
    if (HRESULT hr = table->SetColumns(columns, 0); FAILED(hr)) return hr;
  if (HRESULT hr = table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr); FAILED(hr)) return hr;
  ULONG count = 0;
  if (HRESULT hr = table->GetRowCount(0, &count); FAILED(hr)) return hr;
  // A maxRows of zero or less means no limit; with maxRows 10, a table of 11 rows fails with
  // MAPI_E_TABLE_TOO_BIG before any row is fetched.
  if (maxRows > 0 && count > static_cast<ULONG>(maxRows)) return MAPI_E_TABLE_TOO_BIG;
  return table->QueryRows(static_cast<LONG>(count), 0, rows);
}

HRESULT HrReadPropStream(IMAPIProp* object, ULONG tag, const std::function<bool(std::string_view)>& sink) {
  if (!object || !sink) return MAPI_E_INVALID_PARAMETER;
  IUnknown* opened = nullptr;
  if (HRESULT hr = object->OpenProperty(tag, &IID_IStream, 0, 0, &opened); FAILED(hr)) return hr;
  auto* stream = static_cast<IStream*>(opened);
  // Reads in 64 KiB pieces, so memory use stays fixed whatever the size of the property.
  std::vector<char> buffer(1 << 16);
  HRESULT hr = S_OK;
  for (;;) {
    ULONG got = 0;
    hr = stream->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &got);
    // A read of zero bytes ends the stream. A failed read ends the loop with its own code, after
    // the sink may already have seen earlier pieces.
    if (FAILED(hr) || got == 0) break;
    if (!sink(std::string_view(buffer.data(), got))) {
      hr = MAPI_E_USER_CANCEL;
      break;
    }
  }
  stream->Release();
  return hr;
}

HRESULT HrGetOneProp(IMAPIProp* object, ULONG tag, SPropValue** value) {
  if (!object || !value) return MAPI_E_INVALID_PARAMETER;
  *value = nullptr;
  SPropTagArray tags{1, {tag}};
  ULONG count = 0;
  SPropValue* values = nullptr;
  HRESULT hr = object->GetProps(&tags, 0, &count, &values);
  if (FAILED(hr)) return hr;
  // GetProps can succeed while reporting the property as missing through a PT_ERROR value. That
  // value's err code becomes the result, and the buffer is freed so the caller has nothing to
  // free.
  if (count != 1 || PROP_TYPE(values->ulPropTag) == PT_ERROR) {
    HRESULT err = count == 1 ? values->Value.err : MAPI_E_NOT_FOUND;
    MAPIFreeBuffer(values);
    return err;
  }
  *value = values;
  return S_OK;
}

HRESULT HrSetOneProp(IMAPIProp* object, const SPropValue* value) {
  if (!object || !value) return MAPI_E_INVALID_PARAMETER;
  SPropProblemArray* problems = nullptr;
  HRESULT hr = object->SetProps(1, value, &problems);
  // A call can succeed and still return a problem array; in that case the one problem's scode is
  // returned instead.
  if (SUCCEEDED(hr) && problems) {
    hr = problems->aProblem[0].scode;
    MAPIFreeBuffer(problems);
  }
  return hr;
}

}  // namespace mapi
