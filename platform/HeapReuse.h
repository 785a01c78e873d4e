#pragma once
// By default the C library hands a large freed block back to the system at once (or keeps it
// only by rules that adapt to what was freed last), and takes it back at the next request of
// that size page by page, a fault for every 4 KB. Parsing several replies of some MB one
// after the other then costs as much in faults as in parsing, or not, from run to run.

// Keeps freed memory for later requests up to a bound (blocks up to 16 MB come from the
// reused heap, and up to 32 MB free at its top stay mapped), the same on every run. Once per
// process; later calls do nothing.
void KeepFreedMemoryForReuse();

// The same, and at most two heaps for all threads. Each request in flight has a thread of its
// own, and the C library would give up to sixteen of them (on two cores) a heap each, every one
// keeping its own freed buffers of a few hundred KB: with a window of 64 chunks that held 60 MB
// where two heaps hold 37.
void KeepFreedMemoryInFewHeaps();
