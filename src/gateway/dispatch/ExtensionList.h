// The allowed attachment types: entries ".ext:title pattern" of the setting
// Extensions, where the pattern is the document name the owning application
// gives its print job ("Microsoft Word - %s"), possibly empty.
#pragma once

#include <string>
#include <vector>

namespace dispatch {

// The text after the last "." of the file name part of path (a dot in a
// directory name does not count); empty when there is none.
std::string FileExtension(const std::string& path);
// The file name part of path (after the last "/").
std::string FileNamePart(const std::string& path);

// True when every type is allowed, or when ".EXT" of name equals an entry's
// part before its first ":" (the whole entry without one), without regard to case.
bool IsFormatAllowed(const std::string& name, const std::vector<std::string>& extensions, bool allExtensions);
// Same, with the gateway's settings.
bool IsFormatAllowed(const std::string& name);

// The document name a print job for path gets: the title pattern of the first
// matching entry with "%s" filled with the file name (an empty pattern gives
// an empty name), else the bare file name.
std::string DocumentNameFor(const std::string& path, const std::vector<std::string>& extensions);

}  // namespace dispatch
