// The memory budget and the estimate of one reversal's need.
#include "memory_budget.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "compose/gif_source.h"
#include "optimize/global_table.h"
#include "optimize/spill_file.h"

namespace kestrum {

namespace {

constexpr uint64_t kMaxDefaultBudget = uint64_t{2} << 30;
// The output file's write buffer and what a frame holds besides its pixels.
constexpr uint64_t kOutputBufferBytes = 64 * 1024;
constexpr uint64_t kFrameOverheadBytes = 64 * 1024;
// The LZW coder's dictionary, as kept where a coding's table filled.
constexpr uint64_t kLzwTableBytes = 128 * 1024;

}  // namespace

uint64_t PhysicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageBytes = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageBytes <= 0)
    return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageBytes);
}

uint64_t DefaultMemoryBudget() {
  const uint64_t physical = PhysicalMemoryBytes();
  if (physical == 0)
    return kMaxDefaultBudget;
  return std::min(physical / 4, kMaxDefaultBudget);
}

bool ParseMemorySize(const std::string& text, uint64_t* bytes) {
  size_t at = 0;
  while (at < text.size() && ((text[at] >= '0' && text[at] <= '9') || text[at] == '.'))
    ++at;
  const std::string number = text.substr(0, at);
  if (number.empty() || number.find_first_of("0123456789") == std::string::npos ||
      number.find('.') != number.rfind('.')) {
    return false;
  }
  std::string unit = text.substr(at);
  for (char& c : unit)
    c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  int shift = 0;
  if (!unit.empty() && unit != "B") {
    const std::string prefixes = "KMGT";
    const size_t prefix = prefixes.find(unit[0]);
    const std::string rest = unit.substr(1);
    if (prefix == std::string::npos ||
        !(rest.empty() || rest == "B" || rest == "I" || rest == "IB"))
      return false;
    shift = 10 * (static_cast<int>(prefix) + 1);
  }
  if (number.find('.') == std::string::npos) {
    // Whole numbers exactly, up to 2^64 - 1.
    uint64_t value = 0;
    for (char c : number) {
      const uint64_t digit = static_cast<uint64_t>(c - '0');
      if (value > (UINT64_MAX - digit) / 10)
        return false;
      value = value * 10 + digit;
    }
    if (value == 0 || (shift > 0 && value > (UINT64_MAX >> shift)))
      return false;
    *bytes = value << shift;
    return true;
  }
  const double value = std::ldexp(std::strtod(number.c_str(), nullptr), shift);
  if (!(value >= 1.0) || value >= 18446744073709551615.0)
    return false;
  *bytes = static_cast<uint64_t>(value);
  return true;
}

std::string FormatMemorySize(uint64_t bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024)
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  double value = static_cast<double>(bytes);
  int unit = -1;
  while (value >= 1024.0 && unit < 3) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  // Whole units as they are; else one decimal, rounded up so that a need never reads as less
  // than it is.
  if (value == std::floor(value))
    std::snprintf(text, sizeof text, "%.0f %s", value, kUnits[unit]);
  else
    std::snprintf(text, sizeof text, "%.1f %s", std::ceil(value * 10.0) / 10.0, kUnits[unit]);
  return text;
}

bool MemoryBudget::tryReserve(uint64_t bytes) {
  std::lock_guard lock(m_mutex);
  if (m_nextTicket != m_serving || bytes > m_total - m_inUse)
    return false;
  m_inUse += bytes;
  m_peak = std::max(m_peak, m_inUse);
  return true;
}

void MemoryBudget::reserve(uint64_t bytes) {
  std::unique_lock lock(m_mutex);
  const uint64_t ticket = m_nextTicket++;
  m_changed.wait(lock, [&] { return m_serving == ticket && bytes <= m_total - m_inUse; });
  m_inUse += bytes;
  m_peak = std::max(m_peak, m_inUse);
  ++m_serving;
  lock.unlock();
  m_changed.notify_all();
}

void MemoryBudget::release(uint64_t bytes) {
  {
    std::lock_guard lock(m_mutex);
    m_inUse -= std::min(bytes, m_inUse);
  }
  m_changed.notify_all();
}

uint64_t MemoryBudget::inUse() const {
  std::lock_guard lock(m_mutex);
  return m_inUse;
}

uint64_t MemoryBudget::waiters() const {
  std::lock_guard lock(m_mutex);
  return m_nextTicket - m_serving;
}

uint64_t MemoryBudget::peakInUse() const {
  std::lock_guard lock(m_mutex);
  return m_peak;
}

MemoryReservation& MemoryReservation::operator=(MemoryReservation&& other) noexcept {
  if (this != &other) {
    reset();
    m_budget = other.m_budget;
    m_bytes = other.m_bytes;
    other.m_budget = nullptr;
  }
  return *this;
}

void MemoryReservation::reset() {
  if (m_budget != nullptr)
    m_budget->release(m_bytes);
  m_budget = nullptr;
}

uint64_t ReversalMemoryNeed(const GifSource& source, unsigned frameThreads) {
  const GifSource::MemoryPlan plan = source.memoryPlan();
  const uint64_t pixels = uint64_t(source.widthPx()) * uint64_t(source.heightPx());
  const uint64_t frames = source.frameCount();
  // A frame handed to the writer: palette indices, or RGB samples still to be quantised.
  const uint64_t prepared = (plan.mayExceedPalette ? 3 : 1) * pixels + kFrameOverheadBytes;
  // Finishing a frame: the prepared frame, its indices after quantising, the coder's work
  // buffer (up to 12 bits a pixel) and the coded data (as much again at worst).
  const uint64_t finishing = prepared + pixels + 3 * pixels + kFrameOverheadBytes;
  uint64_t pipeline = 0;
  if (frameThreads == 0) {
    pipeline = finishing;
  } else {
    // The calling thread exports one frame while up to two a worker wait, prepared or coded.
    const uint64_t held = std::max(prepared, pixels * 3 / 2 + kFrameOverheadBytes);
    const uint64_t workers = std::min<uint64_t>(frameThreads, frames);
    const uint64_t queued = std::min<uint64_t>(2 * uint64_t{frameThreads}, frames);
    pipeline = prepared + queued * held + workers * (finishing - prepared);
  }
  return plan.composeBytes + pipeline + kOutputBufferBytes;
}

uint64_t OptimizedReversalMemoryNeed(const GifSource& source,
                                     unsigned frameThreads,
                                     bool pingPong) {
  const GifSource::MemoryPlan plan = source.memoryPlan();
  const uint64_t pixels = uint64_t(source.widthPx()) * uint64_t(source.heightPx());
  const uint64_t frames = source.frameCount();
  const uint64_t outputFrames = frames + (pingPong && frames > 2 ? frames - 2 : 0);
  // The screen before the waiting one, the waiting one and the incoming one: a byte a pixel.
  const uint64_t screens = 3 * pixels;
  // A frame between finding and recording: its pixels and which are unchanged, a byte each.
  // With workers, up to GifOptimizer::kMostInFlight of them; else one at a time.
  const uint64_t inFlight = frameThreads == 0 ? 1 : 2;
  const uint64_t changed = inFlight * (2 * pixels + kFrameOverheadBytes);
  // Coding a frame: the pixels as an encoding leaves them and as global indices (a byte each),
  // the coder's work buffer, the encoding being made and the smallest so far (up to 12 bits a
  // pixel each), the smallest one's indices where its table filled (a byte), and the coder's
  // table where it filled, for each of the two; with --optimize=max also a band of the frame as
  // one kind draws it after the pixels before it, and its coding (counted for -O too: a fifth
  // of a byte a pixel more). Workers code the frames in flight; the calling thread codes a frame
  // again when the frame before added colours to the table.
  const uint64_t band = pixels / 8 + 4096;
  const uint64_t coding = 2 * pixels + 3 * (pixels * 3 / 2) + pixels + band + band * 3 / 2 +
                          2 * kLzwTableBytes + kFrameOverheadBytes;
  const uint64_t codings = frameThreads == 0 ? 1 : 2;
  // A frame of more than 256 colours is quantised on the calling thread from its RGB samples
  // (three bytes a pixel), while workers code.
  const uint64_t quantising = plan.mayExceedPalette ? 3 * pixels + kFrameOverheadBytes : 0;
  uint64_t work = frameThreads == 0 ? std::max(coding, quantising) : codings * coding + quantising;
  // The save reads each frame back (its data and indices) and may code it again.
  const uint64_t saving = pixels * 3 / 2 + pixels + coding;
  work = std::max(work, saving);
  // What the global table's order needs of each frame (twice: a vector grown a frame at a
  // time holds up to twice as many), the output order, and the temporary files' buffers.
  const uint64_t records = outputFrames * (2 * GlobalTable::kBytesPerFrame + sizeof(uint32_t)) +
                           2 * SpillFile::kBufferBytes;
  return plan.composeBytes + screens + changed + work + records + kOutputBufferBytes;
}

uint64_t WindowReversalMemoryNeed(const GifSource& source) {
  const uint64_t pixels = uint64_t(source.widthPx()) * uint64_t(source.heightPx());
  // The PNG's samples and compressed data on the way out and back, the picture's pixels and
  // the frame bitmap (four bytes a pixel at most each).
  return ReversalMemoryNeed(source, 0) + 12 * pixels;
}

std::string OverBudgetMessage(uint64_t need, uint64_t budget) {
  return "The reversal needs " + FormatMemorySize(need) +
         " of memory, more than the memory budget of " + FormatMemorySize(budget) + ".";
}

std::string FileOverBudgetMessage(uint64_t fileBytes, uint64_t budget) {
  return "The file (" + FormatMemorySize(fileBytes) + ") is larger than the memory budget of " +
         FormatMemorySize(budget) + ".";
}

}  // namespace kestrum
