#pragma once
// Closes the TCP connection of a request under the HTTP library's feet, so a client sees it
// end without a reply: found among the process's sockets by its two ports and address.

#include <string>

// Shuts the connection down in both directions; false when no socket matches.
bool DropConnection(int ALocalPort, const std::string& ARemoteAddr, int ARemotePort);
