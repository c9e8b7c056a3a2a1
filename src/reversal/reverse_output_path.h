// The name of a reversed file, shared by the window and kestrum-cli.
#pragma once

#include <string>

namespace kestrum {

// The output path: folder, "/Reverse-", then the source's file name (the text after its last
// "/"). No separator is added or removed, so a folder ending in "/" gives a doubled one.
std::string ReverseOutputPath(const std::string& sourcePath, const std::string& folder);

}  // namespace kestrum
