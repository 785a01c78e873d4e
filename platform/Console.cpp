/*
 * Tells whether a C stream is attached to a terminal device.
 */
#include "platform/Console.h"

#include <unistd.h>

bool IsTerminal(FILE* AStream)
{
    return isatty(fileno(AStream)) == 1;
}
