// The property streams of .msg files: the first bytes are read as a
// "__properties_version1.0" stream of each object kind, the rest serves as
// every value stream it asks for. A value that decodes must encode to
// entries and streams that decode to the same value.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/mapi/MsgNamedProps.h"
#include "platform/mapi/MsgPropertyStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t split = data[0] | data[1] << 8;
  std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (split > input.size()) split = input.size();
  std::string_view propertyStream = input.substr(0, split);
  std::string rest(input.substr(split));
  mapi::msg::StreamSource source = [&rest](const std::string&, std::string& out) {
    out = rest;
    return true;
  };
  for (auto kind : {mapi::msg::ObjectKind::kMessage, mapi::msg::ObjectKind::kEmbeddedMessage,
                    mapi::msg::ObjectKind::kSubObject}) {
    mapi::msg::Counts counts;
    std::vector<mapi::msg::Entry> entries;
    std::string problem;
    if (!mapi::msg::ParsePropertyStream(propertyStream, kind, counts, entries, problem)) {
      if (problem.empty()) std::abort();
      continue;
    }
    for (const mapi::msg::Entry& entry : entries) {
      mapi::StoredProp prop;
      if (!mapi::msg::DecodeValue(entry, source, prop, problem)) continue;
      std::vector<mapi::msg::Entry> encoded;
      mapi::msg::StreamMap streams;
      if (!mapi::msg::EncodeValue(prop, encoded, streams)) continue;
      mapi::msg::StreamSource written = [&streams](const std::string& name, std::string& out) {
        auto found = streams.find(name);
        if (found == streams.end()) return false;
        out = found->second;
        return true;
      };
      mapi::StoredProp again;
      if (encoded.size() != 1 || !mapi::msg::DecodeValue(encoded[0], written, again, problem) ||
          again.bytes != prop.bytes)
        std::abort();
    }
  }
  std::vector<std::optional<mapi::msg::NamedProp>> names;
  std::string problem;
  mapi::msg::StreamSource nameSource = [&rest, &propertyStream](const std::string& name, std::string& out) {
    out = name == "__substg1.0_00040102" ? rest : std::string(propertyStream);
    return true;
  };
  if (!mapi::msg::ReadNameIds(nameSource, names, problem) && problem.empty()) std::abort();
  // The names read, written again, read back the same; every entry is in
  // exactly one hashed lookup stream.
  mapi::msg::NameIdWriter writer;
  std::vector<mapi::msg::NamedProp> distinct;
  for (const auto& name : names)
    if (name && writer.IdFor(*name) == mapi::msg::kFirstNamedId + distinct.size()) distinct.push_back(*name);
  mapi::msg::StreamMap written = writer.Streams();
  std::vector<std::optional<mapi::msg::NamedProp>> back;
  mapi::msg::StreamSource writtenSource = [&written](const std::string& name, std::string& out) {
    auto found = written.find(name);
    if (found == written.end()) return false;
    out = found->second;
    return true;
  };
  if (!mapi::msg::ReadNameIds(writtenSource, back, problem) || back.size() != distinct.size()) std::abort();
  for (size_t i = 0; i < back.size(); ++i)
    if (!back[i] || !(*back[i] == distinct[i])) std::abort();
  size_t hashedEntries = 0;
  for (const auto& [name, data] : written)
    if (name.compare(0, 14, "__substg1.0_10") == 0) hashedEntries += data.size() / 8;
  if (hashedEntries != distinct.size()) std::abort();
  return 0;
}
