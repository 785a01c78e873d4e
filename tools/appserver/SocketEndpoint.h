#pragma once
// The numeric address and port of a socket address, as the server logs and matches them.

#include <sys/socket.h>

#include <string>

// False (and nothing set) for a family other than IPv4 and IPv6.
bool SocketEndpoint(const sockaddr_storage& AAddress, std::string& AHost, int& APort);
