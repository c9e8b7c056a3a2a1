// The variable-length-code LZW of GIF89a: the coder the writer uses for every frame, and a
// small decoder that turns a coded frame back into indices for tests and tools.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrum {

// Codes `count` indices, each below 2^minCodeSize (2..8), and appends the data sub-blocks
// (length byte + up to 255 bytes each) and the block terminator 0x00 to `out`. The code stream
// starts with Clear, emits Clear where code 4095 would be assigned, and ends with End of
// Information. Thread-safe.
void lzwEncode(const uint8_t* indices, size_t count, int minCodeSize, std::vector<uint8_t>& out);

// Decodes data sub-blocks (as lzwEncode writes them) into exactly `count` indices. Returns false
// when the stream is damaged or ends early. Meant for checking coded frames, not for reading
// arbitrary files.
bool lzwDecode(const uint8_t* blocks,
               size_t size,
               int minCodeSize,
               size_t count,
               std::vector<uint8_t>& indices);

}  // namespace kestrum
