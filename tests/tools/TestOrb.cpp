/*
 * Builds one client ORB on the first call from a one-name argument list, then returns that pointer
 * on every call.
 */
#include "TestOrb.h"

CORBA::ORB_ptr TestOrb()
{
    static CORBA::ORB_ptr orb = [] {
        int argc = 1;
        char name[] = "test_tools";
        char* argv[] = {name, nullptr};
        return CORBA::ORB_init(argc, argv);
    }();
    return orb;
}
