// Helpers for the dBase tests: a scratch directory, and raw tables built byte
// by byte so the reader is checked without trusting the writer.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace import::testing {

struct RawField {
  std::string name;
  char type;
  uint8_t length;
};

// Header + descriptors + terminator + records (each given with its deletion
// flag) + end mark. Lengths may be overridden to build inconsistent headers.
inline std::string BuildRawTable(const std::vector<RawField>& fields, const std::vector<std::string>& records,
                          int headerLengthOverride = -1, int recordLengthOverride = -1);

// A fresh directory below the test temp dir, removed with its content.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline void WriteBytes(const std::string& path, const std::string& bytes);
inline std::string ReadBytes(const std::string& path);

inline std::string BuildRawTable(const std::vector<RawField>& fields, const std::vector<std::string>& records,
                          int headerLengthOverride, int recordLengthOverride) {
  std::size_t recordLength = 1;
  for (const auto& f : fields) recordLength += f.length;
  const std::size_t headerLength = 32 + 32 * fields.size() + 1;
  std::string bytes(32, '\0');
  bytes[0] = 0x03;
  const uint32_t count = static_cast<uint32_t>(records.size());
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>((count >> (8 * i)) & 0xFF);
  const std::size_t hl = headerLengthOverride >= 0 ? headerLengthOverride : headerLength;
  const std::size_t rl = recordLengthOverride >= 0 ? recordLengthOverride : recordLength;
  bytes[8] = static_cast<char>(hl & 0xFF);
  bytes[9] = static_cast<char>(hl >> 8);
  bytes[10] = static_cast<char>(rl & 0xFF);
  bytes[11] = static_cast<char>(rl >> 8);
  for (const auto& f : fields) {
    std::string slot(32, '\0');
    slot.replace(0, f.name.size(), f.name);
    slot[11] = f.type;
    slot[16] = static_cast<char>(f.length);
    bytes += slot;
  }
  bytes.push_back(0x0D);
  for (const auto& r : records) bytes += r;
  bytes.push_back(0x1A);
  return bytes;
}

inline ScratchDir::ScratchDir() {
  std::string base = std::filesystem::temp_directory_path() / "dbf_test_XXXXXX";
  if (mkdtemp(base.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = base;
}

inline ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace import::testing
