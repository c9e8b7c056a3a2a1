// An independent reading of GIF files through giflib, for checking what our writer produces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/color.h"

namespace kestrum::test {

struct GiflibImage {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool interlaced = false;
  bool hasLocalColorMap = false;
  std::vector<Rgb> colorMap;     // the local table, or the global one when there is none
  std::vector<uint8_t> indices;  // width x height, rows top to bottom
  bool hasGraphicControl = false;
  int transparentIndex = -1;  // -1: none
  int delayCs = 0;
  int disposal = 0;
  bool hasLoopBlock = false;  // a NETSCAPE2.0 block among the extensions before this image
  int loopCount = -1;
};

struct GiflibFile {
  bool ok = false;
  std::string error;  // giflib's error text when !ok
  int screenWidth = 0;
  int screenHeight = 0;
  std::vector<GiflibImage> images;
  // Extensions after the last image (a file whose only frame has no image keeps its looping
  // block there).
  bool trailingLoopBlock = false;
  int trailingLoopCount = -1;
};

GiflibFile readWithGiflib(const std::vector<uint8_t>& bytes);
GiflibFile readFileWithGiflib(const std::string& path);

}  // namespace kestrum::test
