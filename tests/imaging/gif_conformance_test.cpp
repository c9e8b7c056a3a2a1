// Runs every case of the public GIF conformance suite (beside the project, when present) and
// compares our composed frames with the pictures it expects. Cases we answer differently on
// purpose are listed below with the reason; docs/reading.md explains them too.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "compose/gif_source.h"
#include "test_support.h"

namespace kestrum {
namespace {

using Section = std::map<std::string, std::string>;

std::map<std::string, Section> readConf(const std::filesystem::path& path) {
  std::map<std::string, Section> sections;
  std::ifstream in(path);
  std::string line;
  std::string current;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    if (line[0] == '[') {
      current = line.substr(1, line.find(']') - 1);
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      continue;
    }
    auto trim = [](std::string s) {
      size_t a = s.find_first_not_of(" \t");
      size_t b = s.find_last_not_of(" \t\r");
      return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    };
    sections[current][trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
  }
  return sections;
}

std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream stream(text);
  std::string item;
  while (std::getline(stream, item, ',')) {
    if (!item.empty()) {
      out.push_back(item);
    }
  }
  return out;
}

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Cases the suite answers with a picture (or none) where we refuse the file, and why:
const std::map<std::string, ErrorCode> kRefused = {
    // A screen without pixels.
    {"zero-width", ErrorCode::EmptyScreen},
    {"zero-height", ErrorCode::EmptyScreen},
    {"zero-size", ErrorCode::EmptyScreen},
    // 65535 x 65535 is above our canvas limit.
    {"max-size", ErrorCode::CanvasTooLarge},
    // No image at all: the suite shows the empty screen; we have nothing to reverse.
    {"no-data", ErrorCode::NoFrames},
};

// Cases the suite treats as unreadable (no frames) where we show what could be decoded, as
// browsers do: a bad LZW code or code size ends the image's data, indices beyond the colour
// table draw black, and a plain-text block is skipped.
const std::set<std::string> kDecodedWhereSuiteRefuses = {
    "invalid-code", "invalid-colors", "overflow-codes", "overflow-codes-max", "plain-text",
};

TEST(GifConformance, EveryCaseOfTheSuite) {
  std::filesystem::path dir = test::conformanceDir();
  if (dir.empty()) {
    GTEST_SKIP() << "conformance suite not found beside the project";
  }
  std::ifstream list(dir / "TESTS");
  std::string name;
  int cases = 0;
  while (std::getline(list, name)) {
    if (name.empty()) {
      continue;
    }
    ++cases;
    SCOPED_TRACE(name);
    auto conf = readConf(dir / (name + ".conf"));
    const Section& config = conf["config"];
    Error error;
    auto source = test::loadGif(readFile(dir / config.at("input")), &error);
    auto refused = kRefused.find(name);
    if (refused != kRefused.end()) {
      EXPECT_EQ(source, nullptr);
      EXPECT_EQ(static_cast<int>(error.code), static_cast<int>(refused->second))
          << "have " << error.message << ", want " << errorCodeMessage(refused->second);
      continue;
    }
    ASSERT_NE(source, nullptr) << error.message;
    std::vector<std::string> frames = splitList(config.at("frames"));
    if (kDecodedWhereSuiteRefuses.count(name) != 0) {
      EXPECT_TRUE(frames.empty()) << "the suite now has frames for this case";
      for (uint32_t i = source->frameCount(); i-- > 0;) {
        EXPECT_NE(source->composeFrame(i), nullptr);
      }
      continue;
    }
    ASSERT_EQ(source->widthPx(), std::stoi(config.at("width")));
    ASSERT_EQ(source->heightPx(), std::stoi(config.at("height")));
    // A suite frame is what shows after a delay; several images without a delay between them
    // make one frame. Our frames are images, so compare the picture after the last image of
    // each of its frames.
    std::vector<uint32_t> lastImage;
    if (source->frameCount() == frames.size()) {
      for (uint32_t i = 0; i < frames.size(); ++i) {
        lastImage.push_back(i);
      }
    } else {
      for (uint32_t i = 0; i < source->frameCount(); ++i) {
        if (source->frameInfo(i).delayCs > 0 || i + 1 == source->frameCount()) {
          lastImage.push_back(i);
        }
      }
    }
    ASSERT_EQ(lastImage.size(), frames.size())
        << "have " << source->frameCount() << " images, want " << frames.size() << " frames";
    size_t pixels = static_cast<size_t>(source->widthPx()) * source->heightPx();
    // Backwards, the way the reversal asks.
    for (size_t k = frames.size(); k-- > 0;) {
      SCOPED_TRACE(frames[k]);
      std::vector<uint8_t> want = readFile(dir / conf[frames[k]].at("pixels"));
      ASSERT_EQ(want.size(), pixels * 4);
      const Rgba* have = source->composeFrame(lastImage[k]);
      ASSERT_NE(have, nullptr);
      int wrong = 0;
      for (size_t p = 0; p < pixels && wrong < 3; ++p) {
        Rgba w{want[4 * p], want[4 * p + 1], want[4 * p + 2], want[4 * p + 3]};
        // Fully transparent pixels compare by alpha alone.
        bool same = w.a == 0 ? have[p].a == 0 : have[p] == w;
        if (!same) {
          ++wrong;
          ADD_FAILURE() << "pixel " << p << ": have " << int(have[p].r) << "," << int(have[p].g)
                        << "," << int(have[p].b) << "," << int(have[p].a) << " want " << int(w.r)
                        << "," << int(w.g) << "," << int(w.b) << "," << int(w.a);
        }
      }
    }
  }
  EXPECT_GT(cases, 0);
}

}  // namespace
}  // namespace kestrum
