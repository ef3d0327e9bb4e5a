// Builds a compound file ([MS-CFB], version 3, 512-byte sectors) from a tree
// of storages and streams kept in memory: streams under 4,096 bytes go into
// the mini stream, each storage's children become a balanced red-black tree.
#pragma once

#include <string>
#include <vector>

#include "platform/mapi/CompoundFileFormat.h"

namespace mapi {

class CompoundFileWriter {
 public:
  static constexpr uint32_t kRoot = 0;

  CompoundFileWriter();
  // Names are at most 31 characters and unique below one parent; false
  // (nothing added) otherwise.
  bool AddStorage(uint32_t parent, const std::string& name, uint32_t& id);
  bool AddStream(uint32_t parent, const std::string& name, std::string data);
  // The whole file; false with `problem` set when a stream does not fit the
  // 32-bit sizes of version 3.
  bool Build(std::string& out, std::string& problem) const;

 private:
  struct Node {
    cfb::EntryType type;
    std::u16string name;
    std::string data;
    std::vector<uint32_t> children;
  };
  struct Layout;
  bool Add(uint32_t parent, const std::string& name, cfb::EntryType type, std::string data, uint32_t& id);
  bool PlanStreams(Layout& layout, std::string& problem) const;
  bool PlanSectors(Layout& layout, std::string& problem) const;
  void PlaceTrees(Layout& layout) const;
  void WriteHeader(const Layout& layout, std::string& out) const;
  void WriteStreams(const Layout& layout, std::string& out) const;
  void WriteDirectory(const Layout& layout, std::string& out) const;
  void WriteTables(const Layout& layout, std::string& out) const;
  std::vector<Node> nodes_;
};

}  // namespace mapi
