/*
 * Supplies the help text and the test for a help request. Main checks the arguments before the
 * application object exists and prints the text to standard output.
 */
#include "launch/Usage.h"

#include <cstring>

QString UpdaterUsage()
{
    // The exit statuses listed here are the values of TRunOutcome, which ExitStatus returns
    // unchanged.
    return QStringLiteral(
        "Usage: updater.exe [switches]\n"
        "Keeps the program folder it stands in up to date with the application server or a shared folder,\n"
        "then starts the client (MainController.exe) again. Without /UPDATEMODE it opens the settings window.\n"
        "  /UPDATEMODE           update at once, without the settings window, and start the client afterwards\n"
        "  /ROOTPROCESS:PID      wait for the client's process PID to end before touching the folder\n"
        "  /INI:PATH             the connection ini file (default: Qeb2Clnt.ini in the program folder)\n"
        "  /PREFIX:TEXT          an instance prefix for the log file (QebBoot_TEXT.log), the settings and the instance\n"
        "  /REGNAME:TEXT         the name of the settings' key, joined with the prefix\n"
        "  /CACHE:TEXT           kept for the client; the updater does not use it\n"
        "  /INSTANCE             do not test for a running client instance\n"
        "  /UPDATESHAREPATH:DIR  the shared folder of update kind 4\n"
        "  --version             print the version and exit\n"
        "  --help, /?            print this text and exit\n"
        "Switch names match in any case. Exit status: 0 updated or nothing to do, 1 the update failed\n"
        "(rolled back), 2 the release was refused, 3 no connection to the application server, 4 another\n"
        "updater works on the folder. The documents: /usr/share/doc/clientupdater/docs/updater.md\n");
}

bool AsksForUsage(int argc, const char* const* argv)
{
    // Starts at 1 to skip the program name. It compares exactly, so "--HELP" or "/?x" does not
    // count, unlike switch names, which match in any case.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "/?") == 0)
            return true;
    // With no arguments (argc of 1) the answer is false.
    return false;
}
