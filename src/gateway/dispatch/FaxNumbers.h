// Fax numbers as people write them (in an address, a header, a subject) made
// dialable for the fax program, and made comparable for look-ups.
#pragma once

#include <string>
#include <string_view>

// The number handed to the fax program: the local part before the last '@',
// only "+0123456789()" kept, the own country code and then the own area code
// (plain or in parentheses) dropped, a leading '+' written as "00".
// May return an empty text.
std::string FaxNumberFromAddress(std::string_view text, std::string_view countryCode,
                                 std::string_view cityCode);
// The same with the codes of the settings record.
std::string FaxNumberFromAddress(std::string_view text);

// Comparison form: digits and '+' only, a leading "00" written as '+'.
std::string CanonicalFaxNumber(std::string_view text);
