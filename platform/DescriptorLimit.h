#pragma once
// A service started by the system manager gets a soft limit of 1024 open descriptors by
// default, with a far higher hard limit it may raise it to itself. A server that counts on
// thousands of connections, each a descriptor, beside the files it serves, would run out long
// before its own connection limit: new clients left waiting, and the files of the clients it
// does serve failing to open.

// Raises the soft limit of open descriptors to AWanted, or to the hard limit when that is
// lower; never lowers it. Returns the soft limit in effect afterwards.
long long RaiseDescriptorLimit(long long AWanted);
