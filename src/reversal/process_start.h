// What every Kestrum program does first, before it opens any file or starts any thread.
#pragma once

namespace kestrum {

// Makes descriptors 0, 1 and 2 open (on /dev/null when they were closed at start), so that no
// file the program opens takes one of their numbers and then receives what is written to
// standard output or error; and ignores SIGXFSZ, so that a file-size limit fails the write
// (EFBIG, reported as any other write error) instead of killing the process, and SIGPIPE, so
// that a write to a pipe whose reader is gone fails (EPIPE) instead of ending the run. Returns
// false when a closed descriptor cannot be opened on /dev/null: the program must not go on then.
// Also keeps the coders' per-frame buffers in the heap (see process_start.cpp).
bool PrepareProcess();

}  // namespace kestrum
