// See PropRender.h.
#include "mapi/PropRender.h"

#include <cmath>
#include <cstdio>

#include "platform/mapi/PropCodec.h"

using namespace mapi;

namespace {

// FILETIME counts 100-nanosecond ticks: 86400 seconds times 10^7 ticks a second.
constexpr double kFiletimeTicksPerDay = 864e9;
constexpr double kDaysFrom1601To1899 = 109205;  // 1601-01-01 to 1899-12-30

// Multi-valued longs join with "; ", strings and binaries with ";": longs {1, 2} give "1; 2". Any
// other type gives "".
std::string Joined(const SPropValue& v) {
  std::string out;
  ULONG type = PROP_TYPE(v.ulPropTag);
  if (type == PT_MV_LONG) {
    for (ULONG i = 0; i < v.Value.MVl.cValues; ++i) {
      if (i) out += "; ";
      out += std::to_string(v.Value.MVl.lpl[i]);
    }
  } else if (type == PT_MV_STRING8) {
    for (ULONG i = 0; i < v.Value.MVszA.cValues; ++i) {
      if (i) out += ";";
      out += v.Value.MVszA.lppszA[i] ? v.Value.MVszA.lppszA[i] : "";
    }
  } else if (type == PT_MV_BINARY) {
    for (ULONG i = 0; i < v.Value.MVbin.cValues; ++i) {
      if (i) out += ";";
      out += BinToHex(v.Value.MVbin.lpbin[i].lpb, v.Value.MVbin.lpbin[i].cb);
    }
  }
  return out;
}

}  // namespace

// High nibble first: byte 0x3A gives "3A"; size 0 gives "".
std::string BinToHex(const uint8_t* bytes, size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0xF]);
  }
  return out;
}

std::string MapiVariant::ToText() const {
  char buf[128];
  switch (type) {
    case Type::kEmpty: return "";
    case Type::kI4: return std::to_string(i4);
    case Type::kR4:
    case Type::kR8: std::snprintf(buf, sizeof buf, "%.15g", real); return buf;
    case Type::kCurrency: {
      // %.4f always prints a point, so the trimming below stops there: 15000 gives "1.5000" then
      // "1.5", and 20000 gives "2".
      std::snprintf(buf, sizeof buf, "%.4f", static_cast<double>(currency) / 10000.0);
      std::string s = buf;
      while (s.back() == '0') s.pop_back();
      if (s.back() == '.') s.pop_back();
      return s;
    }
    case Type::kBool: return boolean ? "True" : "False";
    case Type::kString: return text;
    case Type::kDate: {
      // floor keeps the time part non-negative before the base day: real -0.25 gives day -1 and
      // 64800 seconds, rendered 1899-12-29 18:00:00.
      double days = std::floor(real);
      auto seconds = static_cast<int64_t>(std::llround((real - days) * 86400.0));
      // Civil date from days since 1899-12-30 (algorithm of H. Hinnant).
      int64_t z = static_cast<int64_t>(days) - 25569 + 719468;
      int64_t era = (z >= 0 ? z : z - 146096) / 146097;
      int64_t doe = z - era * 146097;
      int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
      int64_t y = yoe + era * 400;
      int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
      int64_t mp = (5 * doy + 2) / 153;
      int64_t d = doy - (153 * mp + 2) / 5 + 1;
      int64_t m = mp < 10 ? mp + 3 : mp - 9;
      if (m <= 2) ++y;
      std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", static_cast<long long>(y),
                    static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(seconds / 3600),
                    static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
      return buf;
    }
  }
  return "";
}

MapiVariant PropToVariant(const SPropValue* value) {
  MapiVariant v;
  if (!value) return v;
  const PV& pv = value->Value;
  switch (PROP_TYPE(value->ulPropTag)) {
    // PT_I2 widens into the 32-bit slot and PT_R4 into the double, so ToText prints them like
    // PT_LONG and PT_DOUBLE.
    case PT_I2: v.type = MapiVariant::Type::kI4; v.i4 = pv.i; break;
    case PT_LONG: v.type = MapiVariant::Type::kI4; v.i4 = pv.l; break;
    case PT_R4: v.type = MapiVariant::Type::kR4; v.real = pv.flt; break;
    case PT_DOUBLE: v.type = MapiVariant::Type::kR8; v.real = pv.dbl; break;
    case PT_CURRENCY: v.type = MapiVariant::Type::kCurrency; v.currency = pv.cur; break;
    case PT_APPTIME: v.type = MapiVariant::Type::kDate; v.real = pv.at; break;
    case PT_BOOLEAN: v.type = MapiVariant::Type::kBool; v.boolean = pv.b != 0; break;
    // An error value renders as the text "NULL", not as empty.
    case PT_ERROR: v.type = MapiVariant::Type::kString; v.text = "NULL"; break;
    case PT_STRING8: v.type = MapiVariant::Type::kString; v.text = pv.lpszA ? pv.lpszA : ""; break;
    case PT_UNICODE:
      v.type = MapiVariant::Type::kString;
      v.text = pv.lpszW ? Utf16ToUtf8(std::u16string(pv.lpszW, WideLength(pv.lpszW))) : "";
      break;
    case PT_SYSTIME: {
      // The two halves form the tick count; dividing gives days since 1601 and subtracting the
      // offset moves the base to 1899-12-30, so exactly 109205 days of ticks give 0.
      uint64_t ticks = static_cast<uint64_t>(pv.ft.dwHighDateTime) << 32 | pv.ft.dwLowDateTime;
      v.type = MapiVariant::Type::kDate;
      v.real = static_cast<double>(ticks) / kFiletimeTicksPerDay - kDaysFrom1601To1899;
      break;
    }
    case PT_BINARY: v.type = MapiVariant::Type::kString; v.text = BinToHex(pv.bin.lpb, pv.bin.cb); break;
    case PT_MV_LONG:
    case PT_MV_STRING8:
    case PT_MV_BINARY: v.type = MapiVariant::Type::kString; v.text = Joined(*value); break;
    // Unlisted types leave the variant kEmpty, which ToText renders as "".
    default: break;  // VT_EMPTY
  }
  return v;
}

std::string PropToText(const SPropValue* value) {
  if (!value) return "";
  // Narrow strings bypass the variant; every other type, including PT_ERROR ("NULL") and unknown
  // types (""), goes through ToText.
  if (PROP_TYPE(value->ulPropTag) == PT_STRING8) return value->Value.lpszA ? value->Value.lpszA : "";
  return PropToVariant(value).ToText();
}

// Only the five scalar types below count; strings, currency, dates, anything else and null give 0.
double PropToNumber(const SPropValue* value) {
  if (!value) return 0;
  switch (PROP_TYPE(value->ulPropTag)) {
    case PT_I2: return value->Value.i;
    case PT_LONG: return value->Value.l;
    case PT_BOOLEAN: return value->Value.b;
    case PT_R4: return value->Value.flt;
    case PT_DOUBLE: return value->Value.dbl;
    default: return 0;
  }
}
