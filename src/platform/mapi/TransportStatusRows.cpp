// One table for the process: the spooler of a session and the session's
// status table meet here, as they meet in the original's shared memory.
#include "platform/mapi/TransportStatusRows.h"

#include <map>
#include <mutex>

namespace mapi {
namespace {

std::mutex g_mutex;
std::map<std::string, std::map<std::string, PropMap>>& Rows() {
  static std::map<std::string, std::map<std::string, PropMap>> rows;
  return rows;
}

}  // namespace

void PublishStatusRow(const std::string& profile, const std::string& providerUid, const PropMap& row, bool merge) {
  std::lock_guard<std::mutex> lock(g_mutex);
  PropMap& target = Rows()[profile][providerUid];
  if (!merge) target.clear();
  for (const auto& [id, value] : row) target[id] = value;
}

void WithdrawStatusRow(const std::string& profile, const std::string& providerUid) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto found = Rows().find(profile);
  if (found != Rows().end()) found->second.erase(providerUid);
}

std::vector<PropMap> StatusRowsOf(const std::string& profile) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<PropMap> out;
  auto found = Rows().find(profile);
  if (found != Rows().end())
    for (const auto& [uid, row] : found->second) out.push_back(row);
  return out;
}

}  // namespace mapi
