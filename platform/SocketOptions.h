#pragma once
// Options of TCP sockets that the network layers set on the sockets their libraries open.

// Keep-alive for a TCP socket: probes after AIdleSeconds without traffic, every
// AIntervalSeconds, the connection lost after AProbes unanswered ones; data unacknowledged for
// AUnacknowledgedSeconds ends it as well. False when the system refused one of them.
bool EnableTcpKeepAlive(int ASocket, int AIdleSeconds, int AIntervalSeconds, int AProbes, int AUnacknowledgedSeconds);
