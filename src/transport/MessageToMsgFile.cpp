// The copy without the properties a message file must not carry is made in
// a scratch store of its own, which goes again with the call; the .msg
// writer turns that copy into the file's bytes.
#include "transport/MessageToMsgFile.h"

#include <cstdlib>
#include <filesystem>

#include "platform/mapi/MessageStore.h"
#include "platform/mapi/MsgFile.h"
#include "platform/mapi/SpiPropTags.h"
#include "platform/mapi/PropTags.h"
#include "platform/mapi/SpoolerFolders.h"
#include "platform/sys/SysPaths.h"
#include "trace/TraceLine.h"

namespace pelltrans {
namespace {

using namespace mapi;

const std::vector<ULONG> kLeftOut = {PROP_ID(PR_ACCESS),
                                     PROP_ID(PR_BODY),
                                     PROP_ID(PR_RTF_SYNC_BODY_COUNT),
                                     PROP_ID(PR_RTF_SYNC_BODY_CRC),
                                     PROP_ID(PR_RTF_SYNC_BODY_TAG),
                                     PROP_ID(PR_RTF_SYNC_PREFIX_COUNT),
                                     PROP_ID(PR_RTF_SYNC_TRAILING_COUNT)};

class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = sys::JoinPath(sys::TempDirectory(), "pelltrans-XXXXXX");
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

HRESULT MessageToMsgFile(IMessage* message, std::string& file) {
  file.clear();
  ScratchDirectory scratch;
  if (scratch.Path().empty()) return MAPI_E_NOT_ENOUGH_DISK;
  const std::string storePath = scratch.Path() + "/copy.store";
  std::string problem;
  if (HRESULT hr = CreateMessageStore(storePath, "copy", problem); FAILED(hr)) {
    TraceLine("MessageToMsgFile: %s", problem.c_str());
    return hr;
  }
  IMsgStore* store = nullptr;
  if (HRESULT hr = OpenMessageStore(storePath, MAPI_BEST_ACCESS, &store, problem); FAILED(hr)) return hr;
  ULONG type = 0;
  IUnknown* root = nullptr;
  HRESULT hr = store->OpenEntry(0, nullptr, nullptr, MAPI_MODIFY, &type, &root);
  IMessage* copy = nullptr;
  if (SUCCEEDED(hr)) hr = CopyMessageInto(message, static_cast<IMAPIFolder*>(root), kLeftOut, &copy);
  if (SUCCEEDED(hr)) hr = SaveMessageToMsgBytes(copy, file, problem);
  if (FAILED(hr)) TraceLine("MessageToMsgFile: %s", problem.c_str());
  if (copy) copy->Release();
  if (root) root->Release();
  store->Release();
  return hr;
}

}  // namespace pelltrans
