// See PropNames.h.
#include "platform/mapi/PropNames.h"

#include <cctype>
#include <cstdlib>

#include "platform/mapi/PropTags.h"

namespace mapi {
namespace {

struct TagName {
  ULONG tag;
  const char* name;
};

// TAG pairs each constant with its own spelling, so a name in the table always matches the macro
// it came from.
#define TAG(x) {x, #x}
constexpr TagName kTags[] = {
    TAG(PR_ENTRYID), TAG(PR_OBJECT_TYPE), TAG(PR_INSTANCE_KEY), TAG(PR_RECORD_KEY), TAG(PR_STORE_ENTRYID),
    TAG(PR_STORE_RECORD_KEY), TAG(PR_PARENT_ENTRYID), TAG(PR_MESSAGE_CLASS), TAG(PR_SUBJECT),
    TAG(PR_CLIENT_SUBMIT_TIME), TAG(PR_SENDER_NAME), TAG(PR_SENDER_EMAIL_ADDRESS), TAG(PR_MESSAGE_DELIVERY_TIME),
    TAG(PR_MESSAGE_FLAGS), TAG(PR_MESSAGE_SIZE), TAG(PR_HASATTACH), TAG(PR_BODY), TAG(PR_RTF_COMPRESSED),
    TAG(PR_RTF_IN_SYNC), TAG(PR_HTML), TAG(PR_DISPLAY_NAME), TAG(PR_ADDRTYPE), TAG(PR_EMAIL_ADDRESS), TAG(PR_COMMENT),
    TAG(PR_CREATION_TIME), TAG(PR_LAST_MODIFICATION_TIME), TAG(PR_RESOURCE_FLAGS), TAG(PR_PROVIDER_DISPLAY),
    TAG(PR_SEARCH_KEY), TAG(PR_RECIPIENT_TYPE), TAG(PR_ROWID), TAG(PR_DEFAULT_STORE), TAG(PR_IPM_SUBTREE_ENTRYID),
    TAG(PR_IPM_OUTBOX_ENTRYID), TAG(PR_IPM_WASTEBASKET_ENTRYID), TAG(PR_IPM_SENTMAIL_ENTRYID),
    TAG(PR_CONTAINER_CLASS), TAG(PR_FOLDER_TYPE), TAG(PR_CONTENT_COUNT), TAG(PR_SUBFOLDERS), TAG(PR_DEPTH),
    TAG(PR_ATTACH_DATA_BIN), TAG(PR_ATTACH_EXTENSION), TAG(PR_ATTACH_FILENAME), TAG(PR_ATTACH_METHOD),
    TAG(PR_ATTACH_LONG_FILENAME), TAG(PR_ATTACH_TAG), TAG(PR_RENDERING_POSITION), TAG(PR_ATTACH_MIME_TAG),
    TAG(PR_ATTACH_CONTENT_LOCATION), TAG(PR_ATTACH_FLAGS), TAG(PR_ATTACH_NUM), TAG(PR_ATTACH_SIZE),
    TAG(PR_ATTACHMENT_FLAGS), TAG(PR_ATTACHMENT_HIDDEN), TAG(PR_MDB_PROVIDER), TAG(PR_SERVICE_NAME),
    TAG(PR_SERVICE_UID), TAG(PR_PROVIDER_UID), TAG(PR_STORE_PATH), TAG(PR_STATUS_CODE), TAG(PR_STATUS_STRING),
    TAG(PR_RESOURCE_TYPE),
};
#undef TAG

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// An exact tag match wins; failing that, the first entry with the same id is taken, so a string
// tag asked for as PT_UNICODE still gets its name; neither gives an empty string.
std::string PropTagName(ULONG tag) {
  for (const TagName& t : kTags)
    if (t.tag == tag) return t.name;
  for (const TagName& t : kTags)
    if (PROP_ID(t.tag) == PROP_ID(tag)) return t.name;
  return {};
}

bool PropTagFromName(const std::string& name, ULONG& tag) {
  // A "0x" prefix means a hex tag: every remaining character must be a hex digit and the whole
  // text at most ten characters, so at most eight digits.
  if (name.size() > 2 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X')) {
    char* end = nullptr;
    unsigned long v = std::strtoul(name.c_str() + 2, &end, 16);
    if (*end || name.size() > 10) return false;
    tag = static_cast<ULONG>(v);
    return true;
  }
  // Names compare case-insensitively, either whole or without their first three characters, so
  // "subject", "Subject" and "pr_subject" all find PR_SUBJECT.
  std::string wanted = Lower(name);
  for (const TagName& t : kTags) {
    std::string full = Lower(t.name);
    if (full == wanted || full.substr(3) == wanted) {
      tag = t.tag;
      return true;
    }
  }
  return false;
}

}  // namespace mapi
