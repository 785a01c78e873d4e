#pragma once
// The CRC-32 of every file of a listing, summed by a few threads at once: telling the server
// what the program folder holds means reading every byte of it, and on a machine with more
// than one core that is most of the wait.

class TFilesList;

// Fills the kept CRC of each file of AList. A file whose sum cannot be read is left as it was:
// its own CRC32() call reads it again on the caller's thread and raises what it always did,
// in list order.
void PrecomputeCRCs(const TFilesList& AList);
