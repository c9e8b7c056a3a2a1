// The file test of the batch run.
#pragma once

#include <string>

namespace kestrum {

// True when path names an existing file that is not a folder. Links are followed, so a link to
// a file counts and a dangling link or a link to a folder does not.
bool FileExists(const std::string& path);

}  // namespace kestrum
