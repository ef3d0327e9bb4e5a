// Whether an HTML body has visible text: a rough text rendering of what stands
// after the literal "<body>" tag. Not a general HTML converter.
#pragma once

#include <string>
#include <string_view>

// Empty when "<body>" (exactly, any case) is absent. Runs of CR, LF and blanks
// collapse to one blank; "&nbsp;" is a blank, "&#NNN;" that byte, other
// entities nothing; "<br>" and "</p>" give CR LF, other tags nothing.
std::string HtmlToText(std::string_view html);
