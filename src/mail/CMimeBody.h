// The body of one MIME part. After parsing it holds the decoded bytes with
// `hasLength` set (binary, length authoritative); a composed text body has
// `hasLength` clear until a codec encodes it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct CMimeBody {
  std::string bytes;
  bool hasLength = false;

  const char* Data() const { return bytes.c_str(); }
  std::size_t Length() const { return bytes.size(); }
  std::string_view View() const { return bytes; }
  void SetBinary(std::string data) {
    bytes = std::move(data);
    hasLength = true;
  }
  void SetText(std::string text) {
    bytes = std::move(text);
    hasLength = false;
  }
};
