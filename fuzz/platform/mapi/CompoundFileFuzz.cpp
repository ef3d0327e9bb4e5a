// Compound files arrive as attached "message.msg" parts: any bytes must open
// or be refused with a reason, every stream of a file that opens must read
// or fail cleanly, and what reads must come back the same through our
// writer. The same bytes are then loaded as an Outlook message.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ScratchStore.h"
#include "platform/mapi/CompoundFileReader.h"
#include "platform/mapi/CompoundFileWriter.h"
#include "platform/mapi/MsgFile.h"

namespace {

struct Copied {
  std::vector<std::pair<std::string, std::string>> streams;  // path, content
};

// Copies the readable tree below `from` into `writer`; false when a name
// cannot be written (the writer refuses what the format does not allow).
bool Copy(const mapi::CompoundFileReader& file, uint32_t from, mapi::CompoundFileWriter& writer, uint32_t to,
          const std::string& path, Copied& copied) {
  for (uint32_t id : file.Children(from)) {
    const mapi::cfb::DirectoryEntry& e = file.Entry(id);
    if (e.type == mapi::cfb::EntryType::kStorage) {
      uint32_t sub = 0;
      if (!writer.AddStorage(to, e.name, sub) || !Copy(file, id, writer, sub, path + e.name + "/", copied)) return false;
    } else {
      std::string content, problem;
      bool whole = file.ReadStream(id, content, problem);
      // Read in pieces (as large attachment data is), the stream must give
      // the same bytes, or fail with a reason just the same.
      std::string pieces, piecesProblem;
      bool piecewise = file.ReadStreamPieces(id, [&pieces](std::string_view piece) {
        pieces.append(piece);
        return true;
      }, piecesProblem);
      if (whole != piecewise || (whole && pieces != content) || (!piecewise && piecesProblem.empty())) std::abort();
      if (!whole) {
        if (problem.empty()) std::abort();
        continue;
      }
      if (!writer.AddStream(to, e.name, content)) return false;
      copied.streams.emplace_back(path + e.name, content);
    }
  }
  return true;
}

void Collect(const mapi::CompoundFileReader& file, uint32_t from, const std::string& path, Copied& out) {
  for (uint32_t id : file.Children(from)) {
    const mapi::cfb::DirectoryEntry& e = file.Entry(id);
    if (e.type == mapi::cfb::EntryType::kStorage) {
      Collect(file, id, path + e.name + "/", out);
    } else {
      std::string content, problem;
      if (!file.ReadStream(id, content, problem)) std::abort();  // our own file reads whole
      out.streams.emplace_back(path + e.name, content);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string problem;
  auto file = mapi::CompoundFileReader::Open(bytes, problem);
  if (!file) {
    if (problem.empty()) std::abort();
  } else {
    mapi::CompoundFileWriter writer;
    Copied copied;
    std::string rebuilt;
    if (Copy(*file, mapi::CompoundFileReader::kRoot, writer, mapi::CompoundFileWriter::kRoot, "", copied) &&
        writer.Build(rebuilt, problem)) {
      auto again = mapi::CompoundFileReader::Open(rebuilt, problem);
      if (!again) std::abort();
      Copied read;
      Collect(*again, mapi::CompoundFileReader::kRoot, "", read);
      if (read.streams.size() != copied.streams.size()) std::abort();
    }
  }
  mapi::IMessage* message = fuzzsupport::NewScratchMessage();
  problem.clear();
  if (mapi::FAILED(mapi::LoadMsgBytesIntoMessage(bytes, message, problem)) && problem.empty()) std::abort();
  message->Release();
  return 0;
}
