// ReverseGIFFile: reverses one GIF file the way the window does it, frame by frame through the
// frame-access layer and the temporary frame file, driven through a small host so that the
// window and the tests can both run it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/exception.h"
#include "gdiplus/gdiplus.h"
#include "memory_budget.h"
#include "reverse_output_path.h"

namespace kestrum {

class TPicture;

// An image object that holds one opened source, or nothing.
class GdiImage {
 public:
  GdiImage() = default;
  ~GdiImage() { Release(); }
  GdiImage(const GdiImage&) = delete;
  GdiImage& operator=(const GdiImage&) = delete;

  gdiplus::GpImage* Handle() const { return m_image; }
  bool Empty() const { return m_image == nullptr; }
  // Disposes of the image held, if any; afterwards the object holds nothing.
  void Release();
  // Releases what it held and takes image (which may be null).
  void Reset(gdiplus::GpImage* image);

 private:
  gdiplus::GpImage* m_image = nullptr;
};

// What the reversal keeps between calls. The window owns one: it creates SourceImage empty and
// looks up PngEncoderClsid when it is created, and releases SourceImage when it is destroyed.
struct ReversalState {
  // The source most recently opened for reversal; replaced by every call.
  std::unique_ptr<GdiImage> SourceImage = std::make_unique<GdiImage>();
  // Frame count of that source (all 32 bits of it).
  uint32_t FrameCount = 0;
  gdiplus::CLSID PngEncoderClsid{};
  // The memory one reversal may take (kestrum-cli's default budget): a source that needs more
  // fails with both figures before any frame is read.
  uint64_t MemoryBudgetBytes = DefaultMemoryBudget();
};

// What the reversal needs of its window.
class ReversalHost {
 public:
  virtual ~ReversalHost() = default;
  // The caption of lblReverseProgressFrameTips.
  virtual void SetFrameTips(const std::string& caption) = 0;
  // Handles all pending window messages (Application.ProcessMessages).
  virtual void ProcessMessages() = 0;
  // The picture of the hidden image control Image1, into which each frame is loaded.
  virtual TPicture& Image1Picture() = 0;
  // The stop request of the run ("Cancel Reverse"), read at the top of every frame pass.
  virtual bool CancelRequested() = 0;
};

// What reversing one file came to.
struct ReverseFileResult {
  // True when the output file was written, and also when a cancel stopped the file before it
  // was written (a cancelled file is not a failure).
  bool ok = true;
  // When ok is false: why, as the reader or the writer reported it (common/exception.h); its
  // message is what the run's closing box shows.
  Error error;
  // True when a cancel stopped the file before it was written: the run then ends with
  // "Reverse Cancel". A cancel that came too late to stop it (during its last frame) leaves
  // this false, and the file is written.
  bool abandoned = false;
};

// Reverses sourcePath into folder. Catches every failure: nothing is written then, and state
// keeps what it had reached. A source that cannot be opened fails with the reader's own error.
ReverseFileResult ReverseGIFFile(ReversalState& state,
                                 ReversalHost& host,
                                 const std::string& sourcePath,
                                 const std::string& folder);

}  // namespace kestrum
