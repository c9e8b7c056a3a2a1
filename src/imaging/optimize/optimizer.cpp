// GifOptimizer: the stages put together, and the save. Where a frame's encoding uses the global
// table, its transparent index is the lowest entry the frame does not draw, so transparency
// takes no entry of its own; where the global table would need wider codes than a table of the
// frame's own colours, both are tried (see candidate_encoding.cpp).
#include "optimize/optimizer.h"

#include <algorithm>
#include <bit>
#include <bitset>
#include <numeric>

#include <stdexcept>
#include <utility>

#include "common/exception.h"
#include "common/limits.h"
#include "encode/atomic_file.h"
#include "gif/lzw_decoder.h"

namespace kestrum {

namespace {

// The screen's sides, once checked (common/limits.h).
int checkedScreen(int widthPx, int heightPx) {
  checkGifImageExtent(widthPx, heightPx, true);
  return widthPx;
}

}  // namespace

GifOptimizer::GifOptimizer(int widthPx,
                           int heightPx,
                           const std::string& spillFolder,
                           SpillFileMade made)
    : m_widthPx(checkedScreen(widthPx, heightPx)),
      m_heightPx(heightPx),
      m_spillFolder(spillFolder),
      m_finder(widthPx, heightPx),
      m_store(std::make_unique<CodedFrameStore>(spillFolder)) {
  if (made == SpillFileMade::kAtOnce)
    m_store->open();
  for (StateAfter& state : m_stateAfter)
    state.global = m_global.shared();
}

GifOptimizer::~GifOptimizer() = default;

IndexedScreen& GifOptimizer::incoming() {
  return m_finder.incoming();
}

bool GifOptimizer::indexScreen(const Rgba* pixels, const ScreenRect* changedOnly) {
  if (changedOnly == nullptr)
    return m_finder.indexIncoming(pixels);
  // Within the screen, whatever the caller says.
  auto upTo = [](uint64_t value, int most) {
    return static_cast<int>(std::min(value, static_cast<uint64_t>(most)));
  };
  const ScreenRect& c = *changedOnly;
  const Rect rect{upTo(c.xPx, m_widthPx), upTo(c.yPx, m_heightPx),
                  upTo(uint64_t{c.xPx} + c.widthPx, m_widthPx),
                  upTo(uint64_t{c.yPx} + c.heightPx, m_heightPx)};
  return m_finder.indexIncoming(pixels, &rect);
}

std::unique_ptr<FrameToCode> GifOptimizer::toCode(std::unique_ptr<ChangedFrame> changed) {
  if (!changed)
    return nullptr;
  const uint64_t n = m_made;
  // The state after frame n - kMostInFlight, which must be recorded by now.
  if (n >= kMostInFlight && m_recorded + kMostInFlight < n + 1)
    throw std::logic_error("More optimised frames in flight than the optimiser allows");
  const StateAfter& state = m_stateAfter[n % kMostInFlight];
  auto frame = std::make_unique<FrameToCode>();
  frame->number = n;
  frame->kinds = chooseCandidates(n, *changed, state.kinds, m_effort);
  frame->effort = m_effort;
  frame->global = state.global;
  frame->globalVersion = state.globalVersion;
  frame->changed = std::move(changed);
  ++m_made;
  return frame;
}

std::unique_ptr<FrameToCode> GifOptimizer::addScreen(uint16_t delayCs) {
  if (m_ended)
    throw Exception(ErrorCode::InvalidState, "Cannot add a frame to a saved GIF");
  return toCode(m_finder.add(delayCs));
}

std::unique_ptr<FrameToCode> GifOptimizer::endOfScreens() {
  if (m_ended)
    return nullptr;
  m_ended = true;
  return toCode(m_finder.finish());
}

void GifOptimizer::code(FrameToCode& frame) {
  CandidateScratch scratch;
  frame.encoding = codeSmallest(*frame.changed, frame.kinds, *frame.global, scratch, frame.effort);
}

void GifOptimizer::record(FrameToCode& frame) {
  if (frame.number != m_recorded)
    throw std::logic_error("Optimised frames recorded out of order");
  const ChangedFrame& changed = *frame.changed;
  if (frame.globalVersion != m_global.version()) {
    // The frames since the table it was coded against added colours to it: coded again
    // against the table as it is now, so that the colours it adds come after theirs.
    frame.encoding = codeSmallest(changed, frame.kinds, m_global.table(), m_scratch, m_effort);
  }
  CandidateEncoding& best = frame.encoding;
  noteCandidates(changed, frame.kinds, best, m_kinds);
  finishCoding(best, m_effort);

  OptimizedFrame out;
  out.left = changed.rect.x0;
  out.top = changed.rect.y0;
  out.widthPx = changed.rect.x1 - changed.rect.x0;
  out.heightPx = changed.rect.y1 - changed.rect.y0;
  out.disposal = changed.disposal;
  out.delayCs = changed.delayCs;
  out.transparentIndex = best.transparentIndex;
  out.minCodeSize = best.minCodeSize;
  out.coded = std::move(best.coded);
  if (!best.global) {
    out.localTable.reserve(best.keys.size());
    for (uint32_t key : best.keys)
      out.localTable.push_back(colourOfKey(key));
  }
  OptimizedFrame clearing;
  if (!changed.clearAfter.empty()) {
    // The image that clears after the frame shows the frame again: the frame's delay is
    // shared between them. Viewers show a delay under 2 as 10, so both keep at least 2 where
    // the delay allows; otherwise the image that clears has none.
    const Rect& r = changed.clearAfter;
    clearing.left = r.x0;
    clearing.top = r.y0;
    clearing.widthPx = r.x1 - r.x0;
    clearing.heightPx = r.y1 - r.y0;
    clearing.disposal = 2;
    clearing.clearsOnly = true;
    clearing.delayCs = changed.delayCs >= 4 ? 2 : 0;
    out.delayCs = static_cast<uint16_t>(changed.delayCs - clearing.delayCs);
    // Every pixel transparent, in a table of one colour.
    clearing.transparentIndex = 0;
    clearing.localTable.assign(1, Rgb{});
    clearing.minCodeSize = 2;
    const std::vector<uint8_t> clear(r.area(), 0);
    codeIndices(clear, clearing.minCodeSize, clearing.coded);
  }
  m_global.recordFrame(best, changed);
  m_store->append(out);
  if (clearing.clearsOnly) {
    m_global.recordOwnTableImage();
    m_store->append(clearing);
  }
  m_stateAfter[frame.number % kMostInFlight] = {m_global.shared(), m_global.version(), m_kinds};
  ++m_recorded;
  // What the frame held is not needed any more.
  frame.changed.reset();
  frame.encoding = CandidateEncoding();
}

bool GifOptimizer::addFrame(const Rgba* pixels, uint16_t delayCs, const ScreenRect* changedOnly) {
  if (m_ended)
    throw Exception(ErrorCode::InvalidState, "Cannot add a frame to a saved GIF");
  if (!indexScreen(pixels, changedOnly))
    return false;
  if (std::unique_ptr<FrameToCode> frame = addScreen(delayCs)) {
    code(*frame);
    record(*frame);
  }
  return true;
}

size_t GifOptimizer::frameCount() const {
  return m_finder.screensAdded();
}

void GifOptimizer::finish() {
  if (m_finished)
    return;
  if (m_finder.screensAdded() == 0)
    throw Exception(ErrorCode::EmptyImage);
  if (std::unique_ptr<FrameToCode> last = endOfScreens()) {
    code(*last);
    record(*last);
  }
  if (m_recorded != m_made)
    throw std::logic_error("Optimised frames left unrecorded");
  reorderGlobalTable();
  dropTransparentEntry();
  m_finished = true;
}

namespace {

// The frame's pixels read back from its own data, each index put through `map`. False cannot
// happen (the data was coded here); the caller then leaves the frame as it is.
bool readIndices(const OptimizedFrame& frame,
                 const std::array<uint8_t, kMaxPaletteEntries>& map,
                 std::vector<uint8_t>& indices) {
  const size_t count = static_cast<size_t>(frame.widthPx) * static_cast<size_t>(frame.heightPx);
  if (!lzwDecodeImage(frame.coded.data(), frame.coded.size(), frame.minCodeSize, count, indices))
    return false;
  for (uint8_t& index : indices)
    index = map[index];
  return true;
}

}  // namespace

void GifOptimizer::codeIndices(const std::vector<uint8_t>& indices,
                               int minCodeSize,
                               std::vector<uint8_t>& data) const {
  lzwEncodeSmallest(indices, minCodeSize, data, m_effort);
}

// Where the codes keep their width, renaming the pixels changes only the codes of single pixels
// (an LZW parse does not depend on what the symbols are called): the same coding at the same
// size, without a trial. --optimize=max codes the pixels again instead: on some frames its
// flexible parsing of the renamed pixels comes out shorter.
bool GifOptimizer::renameCoded(const OptimizedFrame& frame,
                               const std::array<uint8_t, kMaxPaletteEntries>& rename,
                               int bits,
                               std::vector<uint8_t>& data) const {
  if (bits != frame.minCodeSize || m_effort != CodingEffort::kStandard)
    return false;
  data = frame.coded;
  return lzwRenameIndices(data, bits, rename);
}

// Where the new order lets frames use narrower codes, they are coded again with the new indices
// (each frame's pixels read back from its own data) into a second store, which is kept when the
// file gets smaller. A frame with a table of its own moves onto the global one where its colours
// are there under its code width: the same codes, without its table.
void GifOptimizer::reorderGlobalTable() {
  GlobalTable::Order order = m_global.chooseOrder();
  if (!order.gains)
    std::iota(order.newIndex.begin(), order.newIndex.end(), uint8_t{0});
  auto recoded = std::make_unique<CodedFrameStore>(m_spillFolder);
  size_t before = 0, after = 0;
  std::vector<uint8_t> indices;
  std::vector<uint8_t> data;
  OptimizedFrame frame;
  CodedFrameStore::Reader reader(*m_store);
  for (size_t f = 0; reader.next(frame); ++f) {
    if (m_global.usesGlobal(f) && order.gains) {
      const int bits = m_global.codeSizeUnder(order, f);
      if (!renameCoded(frame, order.newIndex, bits, data)) {
        if (!readIndices(frame, order.newIndex, indices))
          return;
        codeIndices(indices, bits, data);
      }
      before += frame.coded.size();
      after += data.size();
      frame.coded.swap(data);
      frame.minCodeSize = bits;
      if (frame.transparentIndex >= 0)
        frame.transparentIndex = order.newIndex[static_cast<size_t>(frame.transparentIndex)];
    } else if (!frame.localTable.empty()) {
      std::array<uint8_t, kMaxPaletteEntries> toGlobal{};
      if (globalIndicesFor(frame, order, toGlobal) && readIndices(frame, toGlobal, indices)) {
        codeIndices(indices, frame.minCodeSize, data);
        const size_t own = frame.coded.size() + tableBytes(frame.localTable.size());
        if (data.size() < own) {
          before += own;
          after += data.size();
          frame.coded.swap(data);
          if (frame.transparentIndex >= 0)
            frame.transparentIndex = toGlobal[static_cast<size_t>(frame.transparentIndex)];
          frame.localTable.clear();
        }
      }
    }
    recoded->append(frame);
  }
  if (after >= before)
    return;
  m_store = std::move(recoded);
  if (order.gains)
    m_global.apply(order);
}

// The global index under `order` of each entry of the frame's own table, where every colour it
// draws is in the global table under its code width, and an entry it does not draw (under that
// width too) can stand for its transparency.
bool GifOptimizer::globalIndicesFor(const OptimizedFrame& frame,
                                    const GlobalTable::Order& order,
                                    std::array<uint8_t, kMaxPaletteEntries>& toGlobal) const {
  const size_t limit = std::min(size_t{1} << frame.minCodeSize, m_global.colours().size());
  std::bitset<kMaxPaletteEntries> drawn;
  for (size_t i = 0; i < frame.localTable.size(); ++i) {
    if (static_cast<int>(i) == frame.transparentIndex)
      continue;
    const int at = m_global.table().find(colourKey(frame.localTable[i]));
    if (at < 0 || order.newIndex[static_cast<size_t>(at)] >= limit)
      return false;
    toGlobal[i] = order.newIndex[static_cast<size_t>(at)];
    drawn.set(toGlobal[i]);
  }
  if (frame.transparentIndex >= 0) {
    size_t unused = 0;
    while (unused < limit && drawn[unused])
      ++unused;
    if (unused == limit)
      return false;
    toGlobal[static_cast<size_t>(frame.transparentIndex)] = static_cast<uint8_t>(unused);
  }
  return true;
}

// Where the global table holds an entry only for transparency and that entry alone makes the
// table as written twice as large (2^b + 1 entries), the entry goes: the last entry takes its
// place, and a frame that used it as its transparent index takes another entry it does not
// draw under its code width, or failing that the index just past the table's end (a transparent
// index needs no colour: decoders do not look it up). Kept when the file gets smaller.
void GifOptimizer::dropTransparentEntry() {
  const size_t n = m_global.colours().size();
  const int entry = m_global.transparentEntry();
  if (entry < 0 || n < 3 || !std::has_single_bit(n - 1))
    return;
  const auto t = static_cast<uint8_t>(entry);
  const auto last = static_cast<uint8_t>(n - 1);
  std::array<uint8_t, kMaxPaletteEntries> swapped{};
  std::iota(swapped.begin(), swapped.end(), uint8_t{0});
  std::swap(swapped[t], swapped[last]);

  auto recoded = std::make_unique<CodedFrameStore>(m_spillFolder);
  size_t before = tableBytes(n), after = tableBytes(n - 1);
  std::vector<uint8_t> indices;
  std::vector<uint8_t> data;
  OptimizedFrame frame;
  CodedFrameStore::Reader reader(*m_store);
  while (reader.next(frame)) {
    if (frame.localTable.empty()) {
      if (!readIndices(frame, swapped, indices))
        return;
      int transparent =
          frame.transparentIndex < 0 ? -1 : swapped[static_cast<size_t>(frame.transparentIndex)];
      // The entries it holds, marked without a branch a pixel.
      std::array<uint8_t, kMaxPaletteEntries> holds{};
      for (uint8_t index : indices)
        holds[index] = 1;
      // The two entries swap places.
      const bool moved = transparent != frame.transparentIndex || holds[t] != 0 || holds[last] != 0;
      if (!moved) {
        recoded->append(frame);  // neither entry in it: its codes stay
        continue;
      }
      std::array<uint8_t, kMaxPaletteEntries> rename = swapped;
      if (transparent == last) {
        const size_t limit = std::min(size_t{1} << frame.minCodeSize, n - 1);
        size_t unused = 0;
        while (unused < limit && holds[unused] != 0)  // below `last`, the transparent index
          ++unused;
        if (unused < limit) {
          for (uint8_t& index : indices)
            index = index == last ? static_cast<uint8_t>(unused) : index;
          for (uint8_t& index : rename)
            index = index == last ? static_cast<uint8_t>(unused) : index;
          transparent = static_cast<int>(unused);
        }
      }
      const uint8_t highest =
          indices.empty() ? 0 : *std::max_element(indices.begin(), indices.end());
      const int bits = std::max(2, colorTableBits(size_t{highest} + 1));
      // No index the frame holds is renamed to another it holds.
      if (!renameCoded(frame, rename, bits, data))
        codeIndices(indices, bits, data);
      before += frame.coded.size();
      after += data.size();
      frame.coded.swap(data);
      frame.minCodeSize = bits;
      frame.transparentIndex = transparent;
    }
    recoded->append(frame);
  }
  if (after >= before)
    return;
  m_store = std::move(recoded);
  m_global.dropTransparentEntry();
}

void GifOptimizer::save(const WriteBytes& write) {
  finish();
  GifBlockWriter blocks(write);
  const std::vector<Rgb>& global = m_global.colours();
  blocks.header(true, m_widthPx, m_heightPx, global.data(), global.size(), 0);
  blocks.loopBlock(0);
  OptimizedFrame frame;
  CodedFrameStore::Reader reader(*m_store);
  while (reader.next(frame)) {
    // Every image gets a control block (a decoder may carry the disposal of the image before
    // on to one without), and "leave in place" is said as 1, never as 0 ("unspecified", which
    // a decoder may read as "keep the disposal of the image before"). See docs/cli.md.
    blocks.graphicControl(frame.disposal == 0 ? 1 : frame.disposal, frame.delayCs,
                          frame.transparentIndex);
    const size_t colours = frame.localTable.size();
    blocks.image(frame.left, frame.top, frame.widthPx, frame.heightPx, frame.localTable.data(),
                 colours, colours == 0 ? 0 : colorTableBits(colours), frame.minCodeSize,
                 frame.coded.data(), frame.coded.size());
  }
  blocks.trailer();
}

void GifOptimizer::saveToStream(std::vector<uint8_t>& out) {
  finish();
  std::vector<uint8_t> bytes;
  save([&](const uint8_t* data, size_t size) { bytes.insert(bytes.end(), data, data + size); });
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void GifOptimizer::saveToFile(const OutputTarget& target) {
  finish();
  AtomicFileWriter file(target);
  save([&](const uint8_t* data, size_t size) { file.write(data, size); });
  file.commit();
}

std::vector<OptimizedFrame> GifOptimizer::frames() {
  std::vector<OptimizedFrame> all;
  OptimizedFrame frame;
  CodedFrameStore::Reader reader(*m_store);
  while (reader.next(frame))
    all.push_back(frame);
  for (OptimizedFrame& f : all)
    f.coded.clear();
  return all;
}

size_t GifOptimizer::codedBytesHeld() const {
  const size_t buffer = m_store->bufferBytes();
  return buffer > SpillFile::kBufferBytes ? buffer - SpillFile::kBufferBytes : 0;
}

const std::vector<Rgb>& GifOptimizer::globalTable() const {
  return m_global.colours();
}

}  // namespace kestrum
