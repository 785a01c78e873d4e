#pragma once
// Makes the transports of this library known to the connection object: "HTTP" for the HTTP
// transport and the CORBA transport for every other mode, the empty one included. Called once
// by whatever starts the connection layer (the updater's start-up, tools, tests); calling it
// again changes nothing.

void RegisterServerTransports();
