// The messages of the error codes, and the one mapping of a caught exception to an Error.
#include "common/exception.h"

#include <exception>
#include <new>
#include <system_error>

namespace kestrum {

const char* errorCodeMessage(ErrorCode code) {
  // The switch has no default, so a compiler can warn when a new code lacks its text; the return
  // after it answers for values outside the enumeration. The texts are string literals, so callers
  // may keep the pointer.
  switch (code) {
    case ErrorCode::Failed:
      return "The operation failed.";
    case ErrorCode::CannotOpen:
      return "The file cannot be opened.";
    case ErrorCode::CannotCreate:
      return "The file cannot be created.";
    case ErrorCode::CannotWrite:
      return "The file cannot be written.";
    case ErrorCode::UnsafeFolder:
      return "The temporary folder is not safe to use.";
    case ErrorCode::OutOfMemory:
      return "Out of memory";
    case ErrorCode::OverMemoryBudget:
      return "Not enough memory for the work.";
    case ErrorCode::NotAGif:
      return "The file is not a GIF image.";
    case ErrorCode::TruncatedInput:
      return "The file ends before its first image.";
    case ErrorCode::CanvasTooLarge:
      return "The image is too large (more than 89,478,485 pixels).";
    case ErrorCode::EmptyScreen:
      return "The image has no pixels (width or height 0).";
    case ErrorCode::FileTooLarge:
      return "The file is too large (more than 256 MiB).";
    case ErrorCode::TooManyFrames:
      return "The file has too many frames (more than 1,048,576).";
    case ErrorCode::NoFrames:
      return "The file holds no image.";
    case ErrorCode::NotAPng:
      return "not a PNG file";
    case ErrorCode::MalformedPng:
      return "malformed PNG file";
    case ErrorCode::PngTooLarge:
      return "PNG image too large";
    case ErrorCode::PngEncoderFailed:
      return "cannot write PNG";
    case ErrorCode::InvalidImageSize:
      return "Invalid image size";
    case ErrorCode::EmptyImage:
      return "Cannot save empty GIF";
    case ErrorCode::InvalidFrame:
      return "The frame cannot be written.";
    case ErrorCode::InvalidState:
      return "The image does not take this call now.";
    case ErrorCode::InvalidArgument:
      return "invalid parameter";
    case ErrorCode::NotStarted:
      return "the imaging layer is not started";
    case ErrorCode::NoEncoder:
      return "No PNG encoder";
    case ErrorCode::Unknown:
      return "Unknown error";
  }
  return "Unknown error";
}

Error currentError() {
  try {
    // Rethrows the exception in flight so that the handlers below can sort it by type. With none
    // in flight, this ends the process through std::terminate.
    throw;
  } catch (const Exception& e) {
    // The specific types must stay ahead of std::exception, which is a base of them all and would
    // otherwise take them, losing the code, the errno and the byte offset.
    return e.error();
  } catch (const std::bad_alloc&) {
    // A fixed text replaces what(), whose wording depends on the standard library. The size
    // refusals of TBitmap::Reset arrive here too.
    return Error{ErrorCode::OutOfMemory, "Out of memory"};
  } catch (const std::system_error& e) {
    const std::error_category& category = e.code().category();
    // Only these two categories hold errno values here. A number from another category, such as a
    // stream error, would be mistaken for an unrelated system error, so systemError stays 0.
    const bool errnoValue =
        category == std::generic_category() || category == std::system_category();
    return Error{ErrorCode::Failed, e.what(), errnoValue ? e.code().value() : 0};
  } catch (const std::exception& e) {
    return Error{ErrorCode::Failed, e.what()};
  } catch (...) {
    return Error{ErrorCode::Unknown, errorCodeMessage(ErrorCode::Unknown)};
  }
}

}  // namespace kestrum
