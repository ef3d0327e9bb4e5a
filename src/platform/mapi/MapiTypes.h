// The messaging subsystem's plain data types: result codes, property types and
// tags, property values, rows and address lists. The layouts follow the
// published MAPI headers so callers written for them read the same here.
#pragma once

#include <cstdint>
#include <cstddef>
#include <cstring>

namespace mapi {

using ULONG = uint32_t;
using LONG = int32_t;
using HRESULT = int32_t;
using SCODE = int32_t;
using BYTE = uint8_t;
using LPBYTE = BYTE*;
using WCHAR = char16_t;

// Compared byte by byte with memcmp; the four fields total 16 bytes with no padding, so every byte
// compared belongs to a field.
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
  bool operator==(const GUID& o) const { return std::memcmp(this, &o, sizeof(GUID)) == 0; }
};
using IID = GUID;
using MAPIUID = GUID;

// A 64-bit count split into two 32-bit halves, low half first, so the struct needs only 4-byte
// alignment.
struct FILETIME {
  uint32_t dwLowDateTime;
  uint32_t dwHighDateTime;
};

// Failure is read from the sign alone: any code with the top bit set is negative as an int32_t and
// counts as failed, so S_FALSE and the MAPI_W_ codes below all count as success.
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
// Casts the unsigned literal to the signed type, so E_FAIL, built from 0x80004005, comes out
// negative and FAILED(E_FAIL) holds.
constexpr HRESULT MakeResult(uint32_t code) { return static_cast<HRESULT>(code); }

// Result codes.
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOINTERFACE = MakeResult(0x80004002);
constexpr HRESULT E_POINTER = MakeResult(0x80004003);
constexpr HRESULT E_FAIL = MakeResult(0x80004005);
constexpr HRESULT E_OUTOFMEMORY = MakeResult(0x8007000E);
constexpr HRESULT E_INVALIDARG = MakeResult(0x80070057);
constexpr HRESULT E_ACCESSDENIED = MakeResult(0x80070005);
constexpr HRESULT STG_E_INVALIDFUNCTION = MakeResult(0x80030001);
constexpr HRESULT STG_E_ACCESSDENIED = MakeResult(0x80030005);
constexpr HRESULT STG_E_INVALIDPOINTER = MakeResult(0x80030009);
constexpr HRESULT STG_E_MEDIUMFULL = MakeResult(0x80030070);
constexpr HRESULT STG_E_INVALIDPARAMETER = MakeResult(0x80030057);
constexpr HRESULT STG_E_WRITEFAULT = MakeResult(0x8003001D);
constexpr HRESULT STG_E_READFAULT = MakeResult(0x8003001E);
constexpr HRESULT STG_E_INVALIDHEADER = MakeResult(0x800300FB);

// These MAPI names share the generic codes' values, so a caller cannot tell MAPI_E_NO_ACCESS from
// E_ACCESSDENIED, for example, by value.
constexpr HRESULT MAPI_E_CALL_FAILED = E_FAIL;
constexpr HRESULT MAPI_E_NOT_ENOUGH_MEMORY = E_OUTOFMEMORY;
constexpr HRESULT MAPI_E_INVALID_PARAMETER = E_INVALIDARG;
constexpr HRESULT MAPI_E_INTERFACE_NOT_SUPPORTED = E_NOINTERFACE;
constexpr HRESULT MAPI_E_NO_ACCESS = E_ACCESSDENIED;
constexpr HRESULT MAPI_E_NO_SUPPORT = MakeResult(0x80040102);
constexpr HRESULT MAPI_E_BAD_CHARWIDTH = MakeResult(0x80040103);
constexpr HRESULT MAPI_E_STRING_TOO_LONG = MakeResult(0x80040105);
constexpr HRESULT MAPI_E_UNKNOWN_FLAGS = MakeResult(0x80040106);
constexpr HRESULT MAPI_E_INVALID_ENTRYID = MakeResult(0x80040107);
constexpr HRESULT MAPI_E_INVALID_OBJECT = MakeResult(0x80040108);
constexpr HRESULT MAPI_E_OBJECT_CHANGED = MakeResult(0x80040109);
constexpr HRESULT MAPI_E_OBJECT_DELETED = MakeResult(0x8004010A);
constexpr HRESULT MAPI_E_BUSY = MakeResult(0x8004010B);
constexpr HRESULT MAPI_E_NOT_ENOUGH_DISK = MakeResult(0x8004010D);
constexpr HRESULT MAPI_E_NOT_ENOUGH_RESOURCES = MakeResult(0x8004010E);
constexpr HRESULT MAPI_E_NOT_FOUND = MakeResult(0x8004010F);
constexpr HRESULT MAPI_E_VERSION = MakeResult(0x80040110);
constexpr HRESULT MAPI_E_LOGON_FAILED = MakeResult(0x80040111);
constexpr HRESULT MAPI_E_SESSION_LIMIT = MakeResult(0x80040112);
constexpr HRESULT MAPI_E_USER_CANCEL = MakeResult(0x80040113);
constexpr HRESULT MAPI_E_UNABLE_TO_ABORT = MakeResult(0x80040114);
constexpr HRESULT MAPI_E_NETWORK_ERROR = MakeResult(0x80040115);
constexpr HRESULT MAPI_E_DISK_ERROR = MakeResult(0x80040116);
constexpr HRESULT MAPI_E_TOO_COMPLEX = MakeResult(0x80040117);
constexpr HRESULT MAPI_E_BAD_COLUMN = MakeResult(0x80040118);
constexpr HRESULT MAPI_E_EXTENDED_ERROR = MakeResult(0x80040119);
constexpr HRESULT MAPI_E_COMPUTED = MakeResult(0x8004011A);
constexpr HRESULT MAPI_E_CORRUPT_DATA = MakeResult(0x8004011B);
constexpr HRESULT MAPI_E_UNCONFIGURED = MakeResult(0x8004011C);
constexpr HRESULT MAPI_E_FAILONEPROVIDER = MakeResult(0x8004011D);
constexpr HRESULT MAPI_E_UNKNOWN_CPID = MakeResult(0x8004011E);
constexpr HRESULT MAPI_E_UNKNOWN_LCID = MakeResult(0x8004011F);
constexpr HRESULT MAPI_E_PASSWORD_CHANGE_REQUIRED = MakeResult(0x80040120);
constexpr HRESULT MAPI_E_PASSWORD_EXPIRED = MakeResult(0x80040121);
constexpr HRESULT MAPI_E_INVALID_WORKSTATION_ACCOUNT = MakeResult(0x80040122);
constexpr HRESULT MAPI_E_INVALID_ACCESS_TIME = MakeResult(0x80040123);
constexpr HRESULT MAPI_E_ACCOUNT_DISABLED = MakeResult(0x80040124);
constexpr HRESULT MAPI_E_END_OF_SESSION = MakeResult(0x80040200);
constexpr HRESULT MAPI_E_UNKNOWN_ENTRYID = MakeResult(0x80040201);
constexpr HRESULT MAPI_E_MISSING_REQUIRED_COLUMN = MakeResult(0x80040202);
constexpr HRESULT MAPI_E_BAD_VALUE = MakeResult(0x80040301);
constexpr HRESULT MAPI_E_INVALID_TYPE = MakeResult(0x80040302);
constexpr HRESULT MAPI_E_TYPE_NO_SUPPORT = MakeResult(0x80040303);
constexpr HRESULT MAPI_E_UNEXPECTED_TYPE = MakeResult(0x80040304);
constexpr HRESULT MAPI_E_TOO_BIG = MakeResult(0x80040305);
constexpr HRESULT MAPI_E_DECLINE_COPY = MakeResult(0x80040306);
constexpr HRESULT MAPI_E_UNEXPECTED_ID = MakeResult(0x80040307);
constexpr HRESULT MAPI_E_UNABLE_TO_COMPLETE = MakeResult(0x80040400);
constexpr HRESULT MAPI_E_TIMEOUT = MakeResult(0x80040401);
constexpr HRESULT MAPI_E_TABLE_EMPTY = MakeResult(0x80040402);
constexpr HRESULT MAPI_E_TABLE_TOO_BIG = MakeResult(0x80040403);
constexpr HRESULT MAPI_E_INVALID_BOOKMARK = MakeResult(0x80040405);
constexpr HRESULT MAPI_E_WAIT = MakeResult(0x80040500);
constexpr HRESULT MAPI_E_CANCEL = MakeResult(0x80040501);
constexpr HRESULT MAPI_E_NOT_ME = MakeResult(0x80040502);
constexpr HRESULT MAPI_E_CORRUPT_STORE = MakeResult(0x80040600);
constexpr HRESULT MAPI_E_NOT_IN_QUEUE = MakeResult(0x80040601);
constexpr HRESULT MAPI_E_NO_SUPPRESS = MakeResult(0x80040602);
constexpr HRESULT MAPI_E_COLLISION = MakeResult(0x80040604);
constexpr HRESULT MAPI_E_NOT_INITIALIZED = MakeResult(0x80040605);
constexpr HRESULT MAPI_E_NON_STANDARD = MakeResult(0x80040606);
constexpr HRESULT MAPI_E_NO_RECIPIENTS = MakeResult(0x80040607);
constexpr HRESULT MAPI_E_SUBMITTED = MakeResult(0x80040608);
constexpr HRESULT MAPI_E_HAS_FOLDERS = MakeResult(0x80040609);
constexpr HRESULT MAPI_E_HAS_MESSAGES = MakeResult(0x8004060A);
constexpr HRESULT MAPI_E_FOLDER_CYCLE = MakeResult(0x8004060B);
constexpr HRESULT MAPI_E_AMBIGUOUS_RECIP = MakeResult(0x80040700);
// The MAPI_W_ codes have the top bit clear, so SUCCEEDED holds for them and a caller testing only
// FAILED treats them as success; compare against the exact code to notice one.
constexpr HRESULT MAPI_W_NO_SERVICE = MakeResult(0x00040203);
constexpr HRESULT MAPI_W_ERRORS_RETURNED = MakeResult(0x00040380);
constexpr HRESULT MAPI_W_POSITION_CHANGED = MakeResult(0x00040481);
constexpr HRESULT MAPI_W_APPROX_COUNT = MakeResult(0x00040482);
constexpr HRESULT MAPI_W_CANCEL_MESSAGE = MakeResult(0x00040580);
constexpr HRESULT MAPI_W_PARTIAL_COMPLETION = MakeResult(0x00040680);

// Property types.
constexpr ULONG PT_UNSPECIFIED = 0x0000;
// A property type fills the low 16 bits of a tag; the types are plain numbers, not bit flags,
// apart from MV_FLAG below.
constexpr ULONG PT_NULL = 0x0001;
constexpr ULONG PT_I2 = 0x0002;
constexpr ULONG PT_LONG = 0x0003;
constexpr ULONG PT_R4 = 0x0004;
constexpr ULONG PT_DOUBLE = 0x0005;
constexpr ULONG PT_CURRENCY = 0x0006;
constexpr ULONG PT_APPTIME = 0x0007;
constexpr ULONG PT_ERROR = 0x000A;
constexpr ULONG PT_BOOLEAN = 0x000B;
constexpr ULONG PT_OBJECT = 0x000D;
constexpr ULONG PT_I8 = 0x0014;
constexpr ULONG PT_STRING8 = 0x001E;
constexpr ULONG PT_UNICODE = 0x001F;
constexpr ULONG PT_SYSTIME = 0x0040;
constexpr ULONG PT_CLSID = 0x0048;
constexpr ULONG PT_BINARY = 0x0102;
// OR-ing MV_FLAG onto a single-value type gives its multi-value form: PT_LONG 0x0003 becomes
// PT_MV_LONG 0x1003, and PROP_TYPE(tag) & ~MV_FLAG recovers the base type.
constexpr ULONG MV_FLAG = 0x1000;
constexpr ULONG PT_MV_I2 = MV_FLAG | PT_I2;
constexpr ULONG PT_MV_LONG = MV_FLAG | PT_LONG;
constexpr ULONG PT_MV_R4 = MV_FLAG | PT_R4;
constexpr ULONG PT_MV_DOUBLE = MV_FLAG | PT_DOUBLE;
constexpr ULONG PT_MV_CURRENCY = MV_FLAG | PT_CURRENCY;
constexpr ULONG PT_MV_APPTIME = MV_FLAG | PT_APPTIME;
constexpr ULONG PT_MV_I8 = MV_FLAG | PT_I8;
constexpr ULONG PT_MV_STRING8 = MV_FLAG | PT_STRING8;
constexpr ULONG PT_MV_UNICODE = MV_FLAG | PT_UNICODE;
constexpr ULONG PT_MV_SYSTIME = MV_FLAG | PT_SYSTIME;
constexpr ULONG PT_MV_CLSID = MV_FLAG | PT_CLSID;
constexpr ULONG PT_MV_BINARY = MV_FLAG | PT_BINARY;

// A tag packs the id into the high 16 bits and the type into the low 16: PROP_TAG(PT_LONG, 0x1234)
// is 0x12340003, from which PROP_TYPE returns 0x0003 and PROP_ID 0x1234.
constexpr ULONG PROP_TYPE(ULONG tag) { return tag & 0xFFFF; }
constexpr ULONG PROP_ID(ULONG tag) { return tag >> 16; }
// Callers must keep the id within 16 bits, because the shift drops any higher bits:
// PROP_TAG(PT_LONG, 0x12345) gives 0x23450003.
constexpr ULONG PROP_TAG(ULONG type, ULONG id) { return (id << 16) | type; }
// Keeps the id and swaps the type: CHANGE_PROP_TYPE(0x12340003, PT_UNICODE) is 0x1234001F. The new
// type is not masked, so it must fit in 16 bits.
constexpr ULONG CHANGE_PROP_TYPE(ULONG tag, ULONG type) { return (tag & 0xFFFF0000u) | type; }
// Id 0 with type PT_NULL, so PR_NULL is the value 0x00000001.
constexpr ULONG PR_NULL = PROP_TAG(PT_NULL, 0);

// Flags.
constexpr ULONG MAPI_MODIFY = 0x00000001;
// Values repeat across the groups below (MAPI_MODIFY, KEEP_OPEN_READONLY and MAPI_STORE are all
// 1), so a flag only has meaning for the parameter it belongs to.
constexpr ULONG MAPI_CREATE = 0x00000002;
constexpr ULONG MAPI_DEFERRED_ERRORS = 0x00000008;
constexpr ULONG MAPI_BEST_ACCESS = 0x00000010;
constexpr ULONG MAPI_UNICODE = 0x80000000;
constexpr ULONG KEEP_OPEN_READONLY = 0x00000001;
constexpr ULONG KEEP_OPEN_READWRITE = 0x00000002;
constexpr ULONG FORCE_SAVE = 0x00000004;
constexpr ULONG MAPI_NEW_SESSION = 0x00000002;
constexpr ULONG MAPI_EXPLICIT_PROFILE = 0x00000010;
constexpr ULONG MAPI_USE_DEFAULT = 0x00000040;
constexpr ULONG MAPI_NO_MAIL = 0x00008000;
constexpr ULONG STATUS_DEFAULT_STORE = 0x00000002;
constexpr ULONG STATUS_PRIMARY_IDENTITY = 0x00000004;
// Object-type values, as reported through PR_OBJECT_TYPE and passed to EntryIdOf in
// MessageImpl.cpp; they form a numbering, not bits.
constexpr ULONG MAPI_STORE = 0x00000001;
constexpr ULONG MAPI_FOLDER = 0x00000003;
constexpr ULONG MAPI_MESSAGE = 0x00000005;
constexpr ULONG MAPI_MAILUSER = 0x00000006;
constexpr ULONG MAPI_ATTACH = 0x00000007;
constexpr ULONG MAPI_PROFSECT = 0x00000009;
constexpr ULONG MAPI_STATUS = 0x0000000A;
constexpr ULONG MAPI_SESSION = 0x0000000B;
constexpr ULONG FOLDER_GENERIC = 1;
constexpr ULONG OPEN_IF_EXISTS = 0x00000001;
constexpr ULONG DEL_MESSAGES = 0x00000008;
constexpr ULONG DEL_FOLDERS = 0x00000004;
// ModifyRecipients tests MODRECIP_REMOVE and MODRECIP_MODIFY as bits and never tests MODRECIP_ADD
// itself: any nonzero flags that select neither append rows, and zero flags replace the whole
// list.
constexpr ULONG MODRECIP_ADD = 0x00000002;
constexpr ULONG MODRECIP_MODIFY = 0x00000004;
constexpr ULONG MODRECIP_REMOVE = 0x00000008;
constexpr ULONG ATTACH_BY_VALUE = 1;
constexpr ULONG ATTACH_EMBEDDED_MSG = 5;
constexpr ULONG MNID_ID = 0;
constexpr ULONG MNID_STRING = 1;
constexpr ULONG TBL_ALL_COLUMNS = 0x00000001;
// Bookmark origins for SeekRow; HrQueryAllRows seeks BOOKMARK_BEGINNING so that its later
// QueryRows starts at the first row.
constexpr LONG BOOKMARK_BEGINNING = 0;
constexpr LONG BOOKMARK_CURRENT = 1;
constexpr LONG BOOKMARK_END = 2;
constexpr ULONG MAPI_ONE_OFF_UNICODE = 0x8000;
constexpr ULONG MAPI_ONE_OFF_NO_RICH_INFO = 0x0001;
constexpr ULONG MAPI_SEND_NO_RICH_INFO = 0x00010000;
constexpr ULONG MAPI_TO = 1;
constexpr ULONG MAPI_CC = 2;
constexpr ULONG MAPI_BCC = 3;
// Bits of PR_MESSAGE_FLAGS: SetReadFlag sets or clears MSGFLAG_READ and SubmitMessage adds
// MSGFLAG_UNSENT, leaving the other bits as they were.
constexpr ULONG MSGFLAG_READ = 0x1;
constexpr ULONG MSGFLAG_UNSENT = 0x8;
constexpr ULONG MSGFLAG_HASATTACH = 0x10;
constexpr ULONG STGM_READ = 0x0;
constexpr ULONG STGM_WRITE = 0x1;
constexpr ULONG STGM_READWRITE = 0x2;
// Seek origins for MemoryStream::Seek, which rejects any other value with STG_E_INVALIDFUNCTION.
constexpr ULONG STREAM_SEEK_SET = 0;
constexpr ULONG STREAM_SEEK_CUR = 1;
constexpr ULONG STREAM_SEEK_END = 2;

// Property values.
struct SBinary {
  ULONG cb;
  LPBYTE lpb;
};
// Each multi-value array pairs a count with a pointer to that many elements; these plain structs
// neither own nor free the elements.
struct SShortArray { ULONG cValues; int16_t* lpi; };
struct SLongArray { ULONG cValues; LONG* lpl; };
struct SRealArray { ULONG cValues; float* lpflt; };
struct SDoubleArray { ULONG cValues; double* lpdbl; };
struct SCurrencyArray { ULONG cValues; int64_t* lpcur; };
struct SAppTimeArray { ULONG cValues; double* lpat; };
struct SLargeIntegerArray { ULONG cValues; int64_t* lpli; };
struct SDateTimeArray { ULONG cValues; FILETIME* lpft; };
struct SBinaryArray { ULONG cValues; SBinary* lpbin; };
struct SLPSTRArray { ULONG cValues; char** lppszA; };
struct SWStringArray { ULONG cValues; WCHAR** lppszW; };
struct SGuidArray { ULONG cValues; GUID* lpguid; };

// Untagged: only PROP_TYPE of the enclosing SPropValue's ulPropTag says which member holds the
// value, e.g. l for PT_LONG, lpszW for PT_UNICODE, MVbin for PT_MV_BINARY and err for PT_ERROR.
// Reading any other member goes unchecked.
union PV {
  int16_t i;
  LONG l;
  ULONG ul;
  float flt;
  double dbl;
  uint16_t b;
  int64_t cur;
  double at;
  FILETIME ft;
  char* lpszA;
  SBinary bin;
  WCHAR* lpszW;
  GUID* lpguid;
  int64_t li;
  SShortArray MVi;
  SLongArray MVl;
  SRealArray MVflt;
  SDoubleArray MVdbl;
  SCurrencyArray MVcur;
  SAppTimeArray MVat;
  SDateTimeArray MVft;
  SBinaryArray MVbin;
  SLPSTRArray MVszA;
  SWStringArray MVszW;
  SGuidArray MVguid;
  SLargeIntegerArray MVli;
  SCODE err;
  LONG x;
};

struct SPropValue {
  ULONG ulPropTag;
  // Fills the four bytes between the 32-bit tag and the union, whose double and int64_t members
  // give it 8-byte alignment, so Value sits at offset 8.
  ULONG dwAlignPad;
  PV Value;
};
using LPSPropValue = SPropValue*;

// Variable-length: the array is declared with one element, but cValues tags follow it. Size
// allocations with CbNewSPropTagArray; a one-tag array fits the struct as declared, which is how
// HrGetOneProp uses it.
struct SPropTagArray {
  ULONG cValues;
  ULONG aulPropTag[1];
};
// Worked size: offsetof is 4, so two tags take 4 + 8 + 4 = 16 bytes.
constexpr size_t CbNewSPropTagArray(ULONG n) { return offsetof(SPropTagArray, aulPropTag) + n * sizeof(ULONG) + sizeof(ULONG); }

struct SPropProblem {
  ULONG ulIndex;
  ULONG ulPropTag;
  SCODE scode;
};
// Also variable-length; HrSetOneProp sets a single value and reads only aProblem[0].
struct SPropProblemArray {
  ULONG cProblem;
  SPropProblem aProblem[1];
};

// One table row or address entry holds cValues property values at lpProps; ModifyRecipients
// rejects a row whose count is nonzero but whose pointer is null.
struct SRow {
  ULONG ulAdrEntryPad;
  ULONG cValues;
  SPropValue* lpProps;
};
struct SRowSet {
  ULONG cRows;
  SRow aRow[1];
};
using ADRENTRY = SRow;
using ADRLIST = SRowSet;
// A zero count still reserves room for one row. On a 64-bit build SRow is 16 bytes and aRow starts
// at offset 8, so three rows take 8 + 48 = 56 bytes.
constexpr size_t CbNewSRowSet(ULONG n) { return offsetof(SRowSet, aRow) + (n ? n : 1) * sizeof(SRow); }

struct ENTRYLIST {
  ULONG cValues;
  SBinary* lpbin;
};

// ulKind chooses the active union member: with MNID_ID, Kind.lID holds a numeric name; with
// MNID_STRING, Kind.lpwstrName points to a wide string. lpguid names the property set.
struct MAPINAMEID {
  GUID* lpguid;
  ULONG ulKind;
  union {
    LONG lID;
    WCHAR* lpwstrName;
  } Kind;
};

struct MAPIERROR {
  ULONG ulVersion;
  char* lpszError;
  char* lpszComponent;
  ULONG ulLowLevelError;
  ULONG ulContext;
};

// Only the size field is modelled; MemoryStream::Stat fills it with the stream's byte length.
struct STATSTG {
  uint64_t cbSize;
};

}  // namespace mapi
