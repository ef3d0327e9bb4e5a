// Reads a compound file ([MS-CFB]) held in memory: storages and streams by
// name. Everything is checked before it is used: sector numbers inside the
// file, chains without cycles and long enough for their stream's size, one
// parent per directory entry. It only reads; CompoundFileWriter writes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mapi/CompoundFileFormat.h"

namespace mapi {

class CompoundFileReader {
 public:
  static constexpr uint32_t kRoot = 0;

  // Null with `problem` set when `bytes` is not a compound file or its
  // header, FAT, mini FAT or directory is broken. `bytes` must outlive the
  // reader.
  static std::unique_ptr<CompoundFileReader> Open(std::string_view bytes, std::string& problem);

  const cfb::DirectoryEntry& Entry(uint32_t id) const { return entries_[id]; }
  // The storage's children in the directory's order.
  const std::vector<uint32_t>& Children(uint32_t storage) const { return children_[storage]; }
  // cfb::kNoStream when the storage has no child of that name (compared
  // as the directory compares names, without regard to case).
  uint32_t Find(uint32_t storage, const std::string& name) const;
  // The whole content of stream `id`; false with `problem` set when its
  // chain is broken or shorter than its size.
  bool ReadStream(uint32_t id, std::string& out, std::string& problem) const;
  // The same handed to `sink` in pieces that point into the file's bytes,
  // for streams too large to copy whole. A sink returning false stops it
  // (false; `problem` left as the sink set it).
  using PieceSink = std::function<bool(std::string_view)>;
  bool ReadStreamPieces(uint32_t id, const PieceSink& sink, std::string& problem) const;

 private:
  explicit CompoundFileReader(std::string_view bytes) : bytes_(bytes) {}
  bool ReadHeader(std::string& problem);
  bool ReadFat(std::string& problem);
  bool ReadDirectory(std::string& problem);
  bool BuildTree(std::string& problem);
  // The first `count` sectors of the chain at `start` (all of it when count
  // is SIZE_MAX) in `table`; false when it leaves the table, loops or ends early.
  bool Chain(const std::vector<uint32_t>& table, uint32_t start, size_t count, std::vector<uint32_t>& out) const;
  bool ReadRegular(uint32_t start, uint64_t size, std::string& out) const;
  bool RegularPieces(uint32_t start, uint64_t size, const PieceSink& sink) const;
  bool LoadMiniStream(std::string& problem) const;

  std::string_view bytes_;
  unsigned sectorShift_ = 9;
  size_t sectorSize_ = 512;
  size_t sectorCount_ = 0;
  bool version4_ = false;
  uint32_t fatSectors_ = 0, firstDirectory_ = 0, firstMiniFat_ = 0, miniFatSectors_ = 0;
  uint32_t firstDifat_ = 0, difatSectors_ = 0;
  std::vector<uint32_t> fat_;
  mutable std::vector<uint32_t> miniFat_;
  std::vector<cfb::DirectoryEntry> entries_;
  std::vector<std::vector<uint32_t>> children_;
  mutable bool miniLoaded_ = false;
  mutable std::string miniStream_;
};

}  // namespace mapi
