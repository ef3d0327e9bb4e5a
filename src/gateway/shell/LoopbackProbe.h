// Is a mail server running on this machine? Used to preset the external
// SMTP/POP3 server when the gateway shares its host with one.
#pragma once

// The local machine's loopback host name, as the server setting then holds it.
inline constexpr const char* kLoopbackHostName = "localhost";

// Connects to 127.0.0.1:`port`, receives once and closes. True when the
// connection was made and the peer did not close it at once (a greeting, or
// silence until the timeout). Each step waits at most `timeoutMs`, so a
// start-up never hangs on a firewall that drops packets.
bool ProbeLoopbackServer(int port, int timeoutMs);
