// The optimised output of kestrum-cli: the frames in output order, handed to GifOptimizer as
// whole screens, each frame exact over the one before it and the source's transparency kept.
#pragma once

namespace kestrum {

class GifOptimizer;
class GifSource;
struct EngineOptions;

// Appends the output frames of source (outputOrder) to output. A frame of more than 256
// colours is quantised exactly as the default output quantises it. Throws kestrum::Exception
// or std::bad_alloc.
void BuildOptimizedImage(GifSource& source, GifOptimizer& output, const EngineOptions& options);

}  // namespace kestrum
