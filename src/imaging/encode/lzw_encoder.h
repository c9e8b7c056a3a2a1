// The variable-length-code LZW of GIF89a: the coder the writer uses for every frame. Coded
// frames are read back with the reader's decoder (gif/lzw_decoder.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrum {

// Codes `count` indices, each below 2^minCodeSize (2..8), and appends the data sub-blocks
// (length byte + up to 255 bytes each) and the block terminator 0x00 to `out`. The code stream
// starts with Clear, emits Clear where code 4095 would be assigned, and ends with End of
// Information. Thread-safe. With keepFullTable, a full table (4096 codes) is kept to the end
// instead: no Clear, no new codes ("deferred clear", which GIF decoders read as a table that
// takes no more entries). Returns whether the table filled up.
bool lzwEncode(const uint8_t* indices,
               size_t count,
               int minCodeSize,
               std::vector<uint8_t>& out,
               bool keepFullTable = false);

// The coder keeps a work buffer per thread that grows to the largest frame coded on it; this
// gives the calling thread's back (a thread's own goes when it ends).
void lzwReleaseThreadBuffers();

}  // namespace kestrum
