#pragma once
// The process's text console.

#include <cstdio>

// True when the stream writes to a terminal (not a file or a pipe).
bool IsTerminal(FILE* AStream);
