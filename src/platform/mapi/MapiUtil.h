// The MAPI utility functions callers use around tables and single properties.
#pragma once

#include <functional>
#include <string_view>

#include "platform/mapi/MapiInterfaces.h"

namespace mapi {

// All rows of `table` with `columns` (null keeps the table's columns);
// `restriction` and `sortOrder` are not offered and must be null.
HRESULT HrQueryAllRows(IMAPITable* table, const SPropTagArray* columns, const void* restriction,
                       const void* sortOrder, LONG maxRows, SRowSet** rows);
// MAPI_E_NOT_FOUND when the property is absent.
HRESULT HrGetOneProp(IMAPIProp* object, ULONG tag, SPropValue** value);
HRESULT HrSetOneProp(IMAPIProp* object, const SPropValue* value);
// A binary or text property read through its stream and handed to `sink`
// piece by piece, so a large attachment is never held whole. MAPI_E_NOT_FOUND
// when absent; MAPI_E_USER_CANCEL when the sink returned false.
HRESULT HrReadPropStream(IMAPIProp* object, ULONG tag, const std::function<bool(std::string_view)>& sink);

}  // namespace mapi
