// "Connect to server": asks a running server of the product family to send
// its log to this viewer. Such servers listen on datagram sockets named after
// their status windows, in the same directory as the trace channel.
#pragma once

#include <string>

namespace viewer {

// Status sockets tried in this order; the first that accepts the request wins.
inline constexpr const char* kStatusSocketNames[] = {"Wendalor - Status", "Brimvale - Status",
                                                     "Tessfold - Status"};

// The request: "WM_BRIMSERVERLOG", NUL, the viewer's channel path, NUL.
std::string BuildServerLogRequest(const std::string& viewerPath);

// Sends the request to the first status socket found in `directory`. Returns
// the name of the server asked, or an empty text when none is running.
std::string ConnectToServer(const std::string& directory, const std::string& viewerPath);

}  // namespace viewer
