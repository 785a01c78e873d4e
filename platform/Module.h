#pragma once
// Shared libraries loaded into the process (dlopen / dlsym).

#include <QString>

// The module of AFileName, loaded when it is not yet; never unloaded. Raises EOSError with the
// loader's own text when it cannot be loaded.
void* LoadModule(const QString& AFileName);

// The exported symbol ASymbol of a loaded module; raises EOSError naming it when missing.
void* GetModuleSymbol(void* AModule, const char* ASymbol);
