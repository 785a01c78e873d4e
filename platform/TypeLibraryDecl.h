#pragma once
// How a plugin declares its type library: the library's name and its types with their GUIDs,
// kept as text in the ELF section ".updater_typelib", so the program can read the declaration
// without loading (and running) the file. Header-only, for plugins.
//
//   UPDATER_TYPE_LIBRARY("SrvLib",
//       "CoClass=Session {5B1C8D2E-...}\n"
//       "Interface=ISession {...}\n")
//
// One declaration per plugin. Kinds: CoClass (a creatable class) and Interface; the program
// registers the CoClass entries and passes over the others.

#define UPDATER_TYPE_LIBRARY(LIBRARY_NAME, ENTRIES)                                                \
    __attribute__((section(".updater_typelib"), used)) static const char updaterTypeLibrary[] = \
        "UPDATERTYPELIB 1\n"                                                                       \
        "Library=" LIBRARY_NAME "\n" ENTRIES
