// The one way the imaging and reversal libraries report a failure: an Error (a code naming the
// fault, the message a user reads, the system's errno where there is one, and the byte offset
// in the source where the decoder knows it), thrown inside the one exception type, Exception.
// Whoever turns a failure into a status, a text or an exit code catches everything and asks
// currentError(), the one place where other exceptions (std::bad_alloc above all) are named.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kestrum {

enum class ErrorCode {
  Failed,  // a standard exception of no code of ours, with its own text (see currentError)
  // Files and the system
  CannotOpen,    // a file could not be opened, read or locked
  CannotCreate,  // a file or folder could not be created, or given its name
  CannotWrite,   // a write, a flush or a close failed (a full disk says ENOSPC here)
  UnsafeFolder,  // the temporary folder is a link, not ours, or open to others
  OutOfMemory,
  OverMemoryBudget,  // the work needs more memory than the run may take
  // The GIF reader
  NotAGif,         // no "GIF87a"/"GIF89a" signature
  TruncatedInput,  // ends before the first image
  CanvasTooLarge,  // logical screen above kMaxCanvasPixels
  EmptyScreen,     // logical screen 0 pixels wide or high
  FileTooLarge,    // above kMaxGifFileBytes
  TooManyFrames,   // above kMaxFrames
  NoFrames,        // a well-formed file without any image
  // The PNG reader and writer
  NotAPng,
  MalformedPng,
  PngTooLarge,
  PngEncoderFailed,  // libspng refused to code the pixels
  // The GIF writers
  InvalidImageSize,  // a side the format cannot hold (above kMaxGifSidePx, or none)
  EmptyImage,        // nothing to save
  InvalidFrame,      // a frame that cannot be written as it is (a colour outside its table,
                     // outside the declared screen, more than 256 colours, damaged data)
  InvalidState,      // a call the object does not take now (a frame after the save, ...)
  // Callers
  InvalidArgument,  // a value outside what the call takes (a frame index past the last)
  NotStarted,       // the frame-access layer is not started
  NoEncoder,        // no encoder for the format asked for
  Unknown,          // an exception of no kind we know
};

// One short sentence per code, as a user reads it.
const char* errorCodeMessage(ErrorCode code);

inline constexpr int64_t kNoOffset = -1;

struct Error {
  ErrorCode code = ErrorCode::Failed;
  std::string message;             // the whole text a user reads
  int systemError = 0;             // errno, 0 when the system did not fail
  int64_t byteOffset = kNoOffset;  // in the source file, where the reader knows it
};

// Every throw names its code: there is no constructor from a message alone.
class Exception : public std::runtime_error {
 public:
  explicit Exception(Error error) : std::runtime_error(error.message), m_error(std::move(error)) {}
  Exception(ErrorCode code,
            std::string message,
            int systemError = 0,
            int64_t byteOffset = kNoOffset)
      : Exception(Error{code, std::move(message), systemError, byteOffset}) {}
  // The code's own message.
  explicit Exception(ErrorCode code) : Exception(code, errorCodeMessage(code)) {}

  const Error& error() const { return m_error; }

 private:
  Error m_error;
};

// The exception being handled, as an Error: ours as it was thrown, std::bad_alloc as
// OutOfMemory ("Out of memory"), std::system_error with its errno, any other standard
// exception with its text (Failed), anything else as Unknown ("Unknown error"). Call it only
// inside a catch block.
Error currentError();

}  // namespace kestrum
