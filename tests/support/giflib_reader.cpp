/*
 * Decodes a GIF held in memory with giflib and copies what it found into plain structs, so that
 * results do not depend on giflib's own memory. readFileWithGiflib() loads a whole file and hands
 * it to readWithGiflib(), which feeds giflib through a read callback, lets it decode everything in
 * one go, and then gathers per image the placement, colours, indices, graphic control values and
 * loop block. A failure to open or decode returns ok as false with an error text and no images.
 */
#include "giflib_reader.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kestrum::test {

namespace {

struct Source {
  const std::vector<uint8_t>* bytes;
  size_t pos = 0;
};

// Near the end this hands over fewer bytes than asked, and 0 once they are used up, which giflib
// takes as a failed read.
int readFromSource(GifFileType* gif, GifByteType* out, int wanted) {
  auto* src = static_cast<Source*>(gif->UserData);
  const size_t left = src->bytes->size() - src->pos;
  const size_t n = std::min(left, static_cast<size_t>(wanted));
  std::memcpy(out, src->bytes->data() + src->pos, n);
  src->pos += n;
  return static_cast<int>(n);
}

// Looks for a NETSCAPE2.0 block and its loop-count sub-block among extension blocks.
bool findLoopBlock(const ExtensionBlock* blocks, int count, int* loopCount) {
  for (int i = 0; i < count; ++i) {
    const ExtensionBlock& b = blocks[i];
    if (b.Function != APPLICATION_EXT_FUNC_CODE || b.ByteCount != 11 ||
        std::memcmp(b.Bytes, "NETSCAPE2.0", 11) != 0) {
      continue;
    }
    *loopCount = -1;
    // The count is stored low byte first: bytes 5 and 1 give 261. Without a valid sub-block the
    // block still counts as found, with -1.
    if (i + 1 < count && blocks[i + 1].Function == CONTINUE_EXT_FUNC_CODE &&
        blocks[i + 1].ByteCount == 3 && blocks[i + 1].Bytes[0] == 1) {
      *loopCount = blocks[i + 1].Bytes[1] | (blocks[i + 1].Bytes[2] << 8);
    }
    return true;
  }
  return false;
}

std::vector<Rgb> toColors(const ColorMapObject* map) {
  std::vector<Rgb> colors;
  if (map == nullptr)
    return colors;
  for (int i = 0; i < map->ColorCount; ++i) {
    const GifColorType& c = map->Colors[i];
    colors.push_back(Rgb{c.Red, c.Green, c.Blue});
  }
  return colors;
}

}  // namespace

GiflibFile readWithGiflib(const std::vector<uint8_t>& bytes) {
  GiflibFile result;
  Source source{&bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&source, readFromSource, &error);
  if (gif == nullptr) {
    result.error = GifErrorString(error);
    return result;
  }
  if (DGifSlurp(gif) != GIF_OK) {
    // The text must be fetched before the close, which frees gif.
    result.error = GifErrorString(gif->Error);
    DGifCloseFile(gif, &error);
    return result;
  }
  result.ok = true;
  result.screenWidth = gif->SWidth;
  result.screenHeight = gif->SHeight;
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& saved = gif->SavedImages[i];
    GiflibImage image;
    image.left = saved.ImageDesc.Left;
    image.top = saved.ImageDesc.Top;
    image.width = saved.ImageDesc.Width;
    image.height = saved.ImageDesc.Height;
    image.interlaced = saved.ImageDesc.Interlace;
    image.hasLocalColorMap = saved.ImageDesc.ColorMap != nullptr;
    image.colorMap = toColors(image.hasLocalColorMap ? saved.ImageDesc.ColorMap : gif->SColorMap);
    const size_t count = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    // DGifSlurp has already put interlaced rows in top-to-bottom order, so the raster is copied as
    // it stands.
    image.indices.assign(saved.RasterBits, saved.RasterBits + count);
    GraphicsControlBlock gcb;
    if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) {
      image.hasGraphicControl = true;
      image.transparentIndex = gcb.TransparentColor;
      image.delayCs = gcb.DelayTime;
      image.disposal = gcb.DisposalMode;
    }
    image.hasLoopBlock =
        findLoopBlock(saved.ExtensionBlocks, saved.ExtensionBlockCount, &image.loopCount);
    result.images.push_back(std::move(image));
  }
  // giflib attaches extensions to the image that follows them; those after the last image stay on
  // the file itself.
  result.trailingLoopBlock =
      findLoopBlock(gif->ExtensionBlocks, gif->ExtensionBlockCount, &result.trailingLoopCount);
  DGifCloseFile(gif, &error);
  return result;
}

GiflibFile readFileWithGiflib(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    GiflibFile result;
    result.error = "cannot open " + path;
    return result;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  return readWithGiflib(bytes);
}

}  // namespace kestrum::test
