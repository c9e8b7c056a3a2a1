// Reading and writing PNG files: hostile and damaged input, links and odd files at the frame
// path, and the picture loader's choice of reader and its keeping of what it held.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/exception.h"
#include "png/frame_export.h"
#include "png/picture.h"
#include "png_test_helpers.h"
#include "test_support.h"

namespace kestrum {
namespace {

using test::findChunk;
using test::makeChunk;
using test::makePng;
using test::PngSpec;

// Builds 1200 pixels in which each seventh is transparent and the rest cycle through at most 50
// reds, so the export fits a palette. The result is a well-formed indexed PNG with transparency,
// which the tests below then damage, rename or link to.
std::vector<uint8_t> smallFrame() {
  std::vector<Rgba> pixels;
  for (int i = 0; i < 40 * 30; ++i)
    pixels.push_back(i % 7 == 0 ? Rgba{} : Rgba{static_cast<uint8_t>(i % 50), 9, 9, 255});
  return encodePng(FrameExporter(true).exportFrame(pixels.data(), 40, 30));
}

// Turns the outcome of a read into text: an empty string means the bytes were accepted, so callers
// can compare with "". The check on the message keeps an error without words from passing for a
// success.
std::string readError(const std::vector<uint8_t>& bytes) {
  const std::optional<Error> error =
      test::failureOf([&] { readPngBytes(bytes.data(), bytes.size()); });
  if (!error)
    return "";
  EXPECT_FALSE(error->message.empty());
  return error->message;
}

// Replaces a chunk's data, fixing its length and CRC.
std::vector<uint8_t> withChunkData(std::vector<uint8_t> png,
                                   const char* type,
                                   const std::vector<uint8_t>& data) {
  // The chunk must be present, since the offset is used unchecked. The old length is read before
  // anything is erased, because it decides how much to cut out.
  size_t at = findChunk(png, type);
  uint32_t length = (uint32_t{png[at]} << 24) | (uint32_t{png[at + 1]} << 16) |
                    (uint32_t{png[at + 2]} << 8) | png[at + 3];
  std::vector<uint8_t> chunk = makeChunk(type, data);
  // A chunk takes 12 bytes besides its data: 4 of length, 4 of type and 4 of CRC. Cutting `PLTE`
  // with two colours therefore removes 12 + 6 = 18 bytes.
  png.erase(png.begin() + static_cast<long>(at), png.begin() + static_cast<long>(at + 12 + length));
  png.insert(png.begin() + static_cast<long>(at), chunk.begin(), chunk.end());
  return png;
}

// The 13 data bytes of an IHDR: width and height, high byte first, then depth, colour type and
// three zeros for compression, filter and no interlacing. A width of 65535 becomes 0, 0, 255, 255.
std::vector<uint8_t> ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType) {
  std::vector<uint8_t> d;
  for (uint32_t v : {width, height})
    for (int s = 24; s >= 0; s -= 8)
      d.push_back(static_cast<uint8_t>(v >> s));
  d.insert(d.end(), {depth, colorType, 0, 0, 0});
  return d;
}

TEST(PngRead, ValidFrameReadsBack) {
  std::vector<uint8_t> bytes = smallFrame();
  const PngPixels png = readPngBytes(bytes.data(), bytes.size());
  EXPECT_EQ(png.widthPx, 40u);
  EXPECT_EQ(png.colorType, 3);
  // The fully transparent entry has to be the last one that tRNS covers.
  EXPECT_EQ(png.trnsAlpha.back(), 0);
}

TEST(PngRead, EveryTruncationIsAnError) {
  // Adding 4 to `cut` rather than taking it from the size keeps the unsigned arithmetic from
  // wrapping. The longest piece tried lacks the last 5 bytes, so even the loss of one letter of
  // the IEND type must be noticed.
  const std::vector<uint8_t> bytes = smallFrame();
  // libspng does not ask for the end marker's own checksum (a constant): the last 4 bytes.
  for (size_t cut = 0; cut + 4 < bytes.size(); ++cut) {
    std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<long>(cut));
    ASSERT_NE(readError(part), "") << "cut at " << cut;
  }
}

TEST(PngRead, HostileFilesGiveClearErrors) {
  const std::vector<uint8_t> valid = smallFrame();
  std::vector<uint8_t> badIdatCrc = valid;
  // `findChunk` gives the offset of IEND's length field, so the byte before it is the last CRC
  // byte of the chunk in front, here the image data.
  badIdatCrc[findChunk(valid, "IEND") - 1] ^= 0x40;  // the image data's checksum
  std::vector<uint8_t> random(500);
  for (size_t i = 0; i < random.size(); ++i)
    random[i] = static_cast<uint8_t>(i * 131 + 7);
  // A gAMA chunk with a bad checksum, spliced in before the image data.
  std::vector<uint8_t> badGamma = valid;
  // The four bytes are 0xB18F = 45455, a gamma of 0.45455 in units of 1/100000. PNG wants gAMA
  // ahead of PLTE, so inserting it there leaves the flipped CRC bit as the only fault.
  std::vector<uint8_t> gama = makeChunk("gAMA", {0, 0, 0xB1, 0x8F});
  gama.back() ^= 1;
  badGamma.insert(badGamma.begin() + static_cast<long>(findChunk(valid, "PLTE")), gama.begin(),
                  gama.end());
  // Indices 0 and 1 with the palette cut to one entry afterwards.
  PngSpec twoEntries;
  twoEntries.width = 2;
  twoEntries.colorType = 3;
  twoEntries.palette = {{{1, 2, 3}}, {{4, 5, 6}}};
  twoEntries.samples = {0, 1};
  // `withChunkData` gives the shortened palette a correct CRC, so the read gets past the checksum
  // and fails on pixel index 1, which no longer has an entry.
  const std::vector<uint8_t> badIndex = withChunkData(makePng(twoEntries), "PLTE", {1, 2, 3});

  std::vector<uint8_t> gifLike = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
  // Longer than the 33 bytes of a PNG signature and IHDR, so the refusal has to come from the
  // contents and not from a short file.
  gifLike.resize(100, 0);

  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string wantInMessage;
  };
  // The two oversized cases change just the header and keep the image data of the 40 x 30 frame,
  // so the message must be about the claimed size. The empty file has no signature to judge, hence
  // the looser text wanted for it.
  const std::vector<Case> cases = {
      {"empty file", {}, "PNG"},
      {"random bytes", random, "not a PNG"},
      {"GIF file", gifLike, "not a PNG"},
      {"65535 x 65535", withChunkData(valid, "IHDR", ihdr(65535, 65535, 8, 3)), "too large"},
      {"1 x 2^31-1", withChunkData(valid, "IHDR", ihdr(1, 0x7FFFFFFF, 8, 3)), "too large"},
      {"bad IDAT checksum", badIdatCrc, "checksum"},
      {"bad gAMA checksum", badGamma, "checksum"},
      {"palette index out of range", badIndex, "palette index"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string message = readError(c.bytes);
    EXPECT_NE(message.find(c.wantInMessage), std::string::npos)
        << "have \"" << message << "\", want it to mention \"" << c.wantInMessage << "\"";
  }
}

TEST(PngRead, DecompressionBombsStayBounded) {
  // A tiny file claiming 10000 x 10000 pixels: refused at its header, before anything is
  // inflated or allocated.
  PngSpec s;
  s.colorType = 0;
  s.bitDepth = 1;
  s.samples = {0};
  // At one bit per pixel the claimed image would pack into 10000 * 1250 bytes, about 12.5 MB, yet
  // it must be refused: a low depth does not excuse the pixel count.
  std::vector<uint8_t> bomb = withChunkData(makePng(s), "IHDR", ihdr(10000, 10000, 1, 0));
  EXPECT_NE(readError(bomb).find("too large"), std::string::npos);

  // A compressed text chunk that inflates to 4 MiB, beyond the chunk limit.
  struct Free {
    void operator()(spng_ctx* c) const { spng_ctx_free(c); }
  };
  // `makePng` writes no text chunks, so this file is encoded by hand: a single grey pixel plus the
  // compressed text.
  std::unique_ptr<spng_ctx, Free> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr header{1, 1, 8, 0, 0, 0, 0};
  spng_set_ihdr(ctx.get(), &header);
  std::string text(4u << 20, 'a');
  spng_text chunk{};
  std::strcpy(chunk.keyword, "Comment");
  chunk.type = SPNG_ZTXT;
  chunk.length = text.size();
  chunk.text = text.data();
  ASSERT_EQ(spng_set_text(ctx.get(), &chunk, 1), 0);
  uint8_t pixel = 42;
  ASSERT_EQ(spng_encode_image(ctx.get(), &pixel, 1, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  size_t length = 0;
  int error = 0;
  // The finished buffer passes from the context to the caller, so it is copied and then released
  // with `std::free`; freeing the context does not cover it.
  void* buffer = spng_get_png_buffer(ctx.get(), &length, &error);
  std::vector<uint8_t> textBomb(static_cast<uint8_t*>(buffer),
                                static_cast<uint8_t*>(buffer) + length);
  std::free(buffer);
  // Shows that the text really was compressed: 4,194,304 characters have to shrink to under
  // 100,000 bytes, or the read below would prove nothing about inflation.
  EXPECT_LT(textBomb.size(), 100'000u);
  // libspng inflates text as it reads; past the limits it stops with an error.
  EXPECT_NE(readError(textBomb).find("too large"), std::string::npos);
}

TEST(PngFile, LinksAndOddFilesAtThePathAreRefused) {
  test::TempDir dir;
  const std::string target = dir.file("target.png");
  const std::string link = dir.file("temp.png");
  const std::vector<uint8_t> valid = smallFrame();
  test::writeBytes(target, valid);
  // The link leads to a valid PNG, so a reader that followed it would succeed; the refusal can
  // only be due to the link itself.
  std::filesystem::create_symlink(target, link);

  PngSpec s;
  s.samples = {1, 2, 3};
  const std::vector<uint8_t> tiny = makePng(s);
  const PngPixels png = readPngBytes(tiny.data(), tiny.size());
  const std::string fifo = dir.file("fifo.png");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  // Each refusal names its fault, the system's errno where the system refused, and says why.
  struct Case {
    const char* name;
    std::function<void()> work;
    ErrorCode code;
    // Zero when the open itself worked and the refusal came from a later check, as when a FIFO is
    // read.
    int systemError;
    const char* says;
  };
  // ELOOP is what opening a link without following it gives. ENXIO is what a non-blocking open for
  // writing gives on a FIFO that nobody reads; a blocking open would hang the test here.
  const Case cases[] = {
      {"read through a link", [&] { readPngFile(link); }, ErrorCode::CannotOpen, ELOOP,
       "symbolic link"},
      {"write through a link", [&] { writePngFile(link, png); }, ErrorCode::CannotCreate, ELOOP,
       "symbolic link"},
      // A FIFO must neither block the reader or the writer nor be taken for a file.
      {"read a FIFO", [&] { readPngFile(fifo); }, ErrorCode::CannotOpen, 0, "not a regular file"},
      {"write a FIFO without a reader", [&] { writePngFile(fifo, png); }, ErrorCode::CannotCreate,
       ENXIO, "Cannot create"},
      {"read a missing file", [&] { readPngFile(dir.file("missing.png")); }, ErrorCode::CannotOpen,
       ENOENT, "No such file"},
      {"write into a missing folder", [&] { writePngFile(dir.file("no/such/folder.png"), png); },
       ErrorCode::CannotCreate, ENOENT, "Cannot create"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Error> error = test::failureOf(c.work);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(static_cast<int>(error->code), static_cast<int>(c.code));
    EXPECT_EQ(error->systemError, c.systemError);
    EXPECT_NE(error->message.find(c.says), std::string::npos) << error->message;
  }
  // Compared after all the cases have run, so it also catches a write that reported an error but
  // had already emptied or altered the file behind the link.
  EXPECT_EQ(test::readBytes(target), valid) << "the link's target was changed";
}

TEST(PngFile, WriterCreatesPrivateFilesAndNeverLeavesAStaleFrame) {
  test::TempDir dir;
  const std::string path = dir.file("temp.png");
  PngSpec s;
  s.samples = {1, 2, 3};
  std::vector<uint8_t> bytes = makePng(s);
  const PngPixels good = readPngBytes(bytes.data(), bytes.size());
  writePngFile(path, good);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A smaller frame over a larger one: the file holds exactly the new one.
  std::vector<uint8_t> large = smallFrame();
  // The filler is three times as long as the larger frame, so a writer that overwrote without
  // truncating would leave a tail of 0xEE bytes. Comparing with a fresh encoding also relies on
  // equal pixels encoding to equal bytes.
  test::writeBytes(path, std::vector<uint8_t>(large.size() * 3, 0xEE));
  writePngFile(path, good);
  EXPECT_EQ(test::readBytes(path), encodePng(good));

  PngPixels bad = good;
  // A 1 x 1 RGB image needs three samples; with two left, the count no longer matches the size and
  // encoding must fail.
  bad.samples.pop_back();
  const std::optional<Error> error = test::failureOf([&] { writePngFile(path, bad); });
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->message.find("pixel data"), std::string::npos) << error->message;
  // The file has to exist but be empty. If a failed write left the previous frame in place, the
  // next load would succeed and show the wrong picture.
  EXPECT_EQ(std::filesystem::file_size(path), 0u) << "the earlier frame is still there";
}

TEST(Picture, ChoosesTheReaderByExtensionWithoutRegardToCase) {
  test::TempDir dir;
  const std::vector<uint8_t> valid = smallFrame();
  // All the names hold the same valid bytes, so the name alone decides. In `d.gif.pNg` the last
  // extension counts.
  for (const char* name : {"a.png", "b.PNG", "c.Png", "d.gif.pNg"}) {
    SCOPED_TRACE(name);
    test::writeBytes(dir.file(name), valid);
    TPicture picture;
    picture.LoadFromFile(dir.file(name));
    ASSERT_NE(picture.Graphic(), nullptr);
    EXPECT_EQ(picture.Graphic()->pixels().widthPx, 40u);
  }
  struct Case {
    const char* name;
    const char* wantExtension;
  };
  // These files are valid PNGs too, refused for their names. `x.png.d/h` checks that dots in a
  // folder's name are not taken for the file's extension, so the message must show an empty one.
  const Case unknown[] = {
      {"e.gif", "(.gif)"}, {"f.png.bak", "(.bak)"}, {"g", "()"}, {"x.png.d/h", "()"}};
  for (const Case& c : unknown) {
    SCOPED_TRACE(c.name);
    // Makes the `x.png.d` folder for the last name; for the others the folder is already there and
    // the call changes nothing.
    std::filesystem::create_directories(std::filesystem::path(dir.file(c.name)).parent_path());
    test::writeBytes(dir.file(c.name), valid);
    TPicture picture;
    try {
      picture.LoadFromFile(dir.file(c.name));
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.wantExtension), std::string::npos) << e.what();
    }
    EXPECT_EQ(picture.Graphic(), nullptr);
  }
}

TEST(Picture, KeepsWhatItHeldWhenLoadingFails) {
  test::TempDir dir;
  const std::vector<uint8_t> valid = smallFrame();
  test::writeBytes(dir.file("good.png"), valid);
  test::writeBytes(dir.file("cut.png"), std::vector<uint8_t>(valid.begin(), valid.begin() + 100));
  // Good PNG data under a foreign extension, so this load fails at the choice of reader, while
  // `cut.png` fails in decoding and the missing file at opening.
  test::writeBytes(dir.file("other.bmp"), valid);

  TPicture picture;
  picture.LoadFromFile(dir.file("good.png"));
  const TPngImage* before = picture.Graphic();
  // A copy, because `before` points at the live image. The pointer shows that the picture was not
  // replaced, and the samples show that it was not overwritten in place.
  const std::vector<uint8_t> samples = before->pixels().samples;
  for (const char* name : {"cut.png", "missing.png", "other.bmp"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(picture.LoadFromFile(dir.file(name)), Exception);
    ASSERT_EQ(picture.Graphic(), before);
    EXPECT_EQ(picture.Graphic()->pixels().samples, samples);
  }

  // The image class must keep its pixels on its own account, without `TPicture` around it, and its
  // message must name both the file and the reason.
  TPngImage image;
  image.LoadFromFile(dir.file("good.png"));
  try {
    image.LoadFromFile(dir.file("cut.png"));
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("cut.png"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("truncated"), std::string::npos) << e.what();
  }
  EXPECT_EQ(image.pixels().samples, samples);
}

}  // namespace
}  // namespace kestrum
