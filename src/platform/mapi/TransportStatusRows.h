// The rows transports publish for the session's status table
// (IMAPISupport::ModifyStatusRow), per profile, for this process.
#pragma once

#include <string>
#include <vector>

#include "platform/mapi/PropMap.h"

namespace mapi {

// `merge` keeps the columns of the existing row that `row` does not set.
void PublishStatusRow(const std::string& profile, const std::string& providerUid, const PropMap& row, bool merge);
void WithdrawStatusRow(const std::string& profile, const std::string& providerUid);
std::vector<PropMap> StatusRowsOf(const std::string& profile);

}  // namespace mapi
