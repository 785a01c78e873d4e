#pragma once
// The one client ORB of the tools' tests, made at first use.

#include "transport/servintf/servintf.hh"

CORBA::ORB_ptr TestOrb();
