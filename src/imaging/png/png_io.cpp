// PNG reading and writing over libspng. Reading keeps the raw colour type, depth, palette,
// tRNS and gAMA (the frame bitmap decides by them) and unpacks samples to one byte each.
#include <errno.h>
#include <fcntl.h>
#include <spng.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "common/checked_size.h"
#include "common/exception.h"
#include "common/posix_io.h"
#include "png/png_io.h"

namespace kestrum {

namespace {

struct SpngCtxFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngCtx = std::unique_ptr<spng_ctx, SpngCtxFree>;

struct FileClose {
  void operator()(FILE* file) const { std::fclose(file); }
};

[[noreturn]] void refuse(ErrorCode code, std::string text, int systemError = 0) {
  throw Exception(code, std::move(text), systemError);
}

// libspng's codes in ours, with the words a user reads.
[[noreturn]] void refuseSpng(int code) {
  switch (code) {
    case SPNG_ESIGNATURE:
      refuse(ErrorCode::NotAPng, "not a PNG file");
    case SPNG_ECHUNK_CRC:
      refuse(ErrorCode::MalformedPng, "damaged PNG file (checksum mismatch)");
    case SPNG_EUSER_WIDTH:
    case SPNG_EUSER_HEIGHT:
      refuse(ErrorCode::PngTooLarge, "PNG image too large");
    // Running out of input is reported alike wherever it happens: between chunks, inside one, or
    // in compressed image data that ends before the last row.
    case SPNG_IO_EOF:
    case SPNG_EOF:
    case SPNG_IO_ERROR:
    case SPNG_EIDAT_TOO_SHORT:
      refuse(ErrorCode::MalformedPng, "truncated PNG file");
    case SPNG_ECHUNK_LIMITS:
      refuse(ErrorCode::PngTooLarge, "PNG chunk too large");
    case SPNG_EMEM:
      refuse(ErrorCode::OutOfMemory, "out of memory reading PNG");
    default:
      refuse(ErrorCode::MalformedPng,
             std::string("malformed PNG file (") + spng_strerror(code) + ")");
  }
}

// The pairs of colour type and bit depth that the PNG standard allows. Both the reader and the
// writer check this before they size anything by channels() or bitDepth.
bool validLayout(uint8_t colorType, uint8_t bitDepth) {
  switch (colorType) {
    case 0:
      return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
    case 3:
      return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8;
    case 2:
    case 4:
    case 6:
      return bitDepth == 8 || bitDepth == 16;
    default:
      return false;
  }
}

// Opens path for reading or writing without following a link at its name; only regular
// files are accepted (a FIFO would block us, a device is never a frame file).
int openRegular(const std::string& path, bool forWriting) {
  // O_NOFOLLOW makes the open fail with ELOOP when the last part of the path is a link. O_NONBLOCK
  // keeps the open itself from waiting on a FIFO. O_TRUNC is left out because writePngFile cuts
  // the file to length itself.
  int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  flags |= forWriting ? (O_WRONLY | O_CREAT) : O_RDONLY;
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) {
    // Saved at once, since building the message makes library calls that may change errno.
    int err = errno;
    std::string reason = err == ELOOP ? "it is a symbolic link" : std::strerror(err);
    refuse(forWriting ? ErrorCode::CannotCreate : ErrorCode::CannotOpen,
           std::string(forWriting ? "Cannot create file \"" : "Cannot open file \"") + path +
               "\": " + reason,
           err);
  }
  // The check is made on the open descriptor, not on the path, so it holds for the very file that
  // is read or written even if the name is replaced meanwhile.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    refuse(forWriting ? ErrorCode::CannotCreate : ErrorCode::CannotOpen,
           "Cannot " + std::string(forWriting ? "write" : "read") + " \"" + path +
               "\": not a regular file");
  }
  // O_NONBLOCK was wanted for the open alone; the descriptor goes back to ordinary blocking mode.
  int fileFlags = ::fcntl(fd, F_GETFL);
  if (fileFlags >= 0)
    ::fcntl(fd, F_SETFL, fileFlags & ~O_NONBLOCK);
  return fd;
}

// Unpacks one stored scanline of `count` pixels to one byte per sample, placing pixel k at
// out[(xStart + k * xStep) * channels].
void unpackScanline(const uint8_t* in,
                    uint32_t count,
                    uint8_t bitDepth,
                    uint8_t channels,
                    uint8_t* out,
                    uint32_t xStart,
                    uint32_t xStep) {
  // Eight-bit rows without gaps between pixels are already in the output layout, so one copy does.
  // This covers non-interlaced images and the last Adam7 pass.
  if (bitDepth == 8 && xStep == 1) {
    std::memcpy(out + size_t{xStart} * channels, in, size_t{count} * channels);
    return;
  }
  if (bitDepth >= 8) {
    const size_t stride = bitDepth / 8;  // 16-bit samples are big-endian: high byte first
    for (uint32_t k = 0; k < count; ++k) {
      uint8_t* px = out + (size_t{xStart} + size_t{k} * xStep) * channels;
      const uint8_t* src = in + size_t{k} * channels * stride;
      // Takes the first byte of each sample, so a 16-bit value 0x12FF becomes 0x12: it is cut, not
      // rounded.
      for (uint8_t c = 0; c < channels; ++c)
        px[c] = src[c * stride];
    }
    return;
  }
  // Depths 1, 2, 4 have one channel; leftmost pixel in the most significant bits.
  const uint32_t perByte = 8u / bitDepth;
  const uint8_t mask = static_cast<uint8_t>((1u << bitDepth) - 1);
  for (uint32_t k = 0; k < count; ++k) {
    // At depth 2 the byte 0x1B (binary 00 01 10 11) is read with shifts 6, 4, 2 and 0 and gives
    // the samples 0, 1, 2, 3. They stay raw levels and are not scaled to 0..255.
    uint32_t shift = 8u - bitDepth * (k % perByte + 1);
    out[size_t{xStart} + size_t{k} * xStep] =
        static_cast<uint8_t>((in[k / perByte] >> shift) & mask);
  }
}

// First column and column distance of each of the seven Adam7 passes. Rows need no such table, as
// libspng reports the row number of each scanline.
constexpr uint32_t kAdam7XStart[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr uint32_t kAdam7XStep[7] = {8, 8, 4, 4, 2, 2, 1};

PngPixels readWithContext(spng_ctx* ctx, uint64_t maxPixels) {
  // Neither side can exceed maxPixels when the other is at least 1, so the total also bounds each
  // side; 0x7FFFFFFF is the largest side PNG allows. The product of the two is checked once the
  // header is known.
  uint32_t sideLimit = maxPixels > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<uint32_t>(maxPixels);
  int rc = spng_set_image_limits(ctx, sideLimit, sideLimit);
  if (rc == 0)
    rc = spng_set_chunk_limits(ctx, kMaxPngChunkBytes, kMaxPngChunkCacheBytes);
  // A damaged file is an error, ancillary chunks included: a dropped gAMA or tRNS would
  // change the picture without a word.
  if (rc == 0)
    rc = spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  if (rc != 0)
    refuseSpng(rc);

  spng_ihdr ihdr{};
  rc = spng_get_ihdr(ctx, &ihdr);
  if (rc != 0)
    refuseSpng(rc);
  // Widening one factor to 64 bits first keeps the product of two 32-bit sides from wrapping. This
  // comes before the sample buffer is allocated, so a small file cannot ask for a huge one by its
  // header.
  if (uint64_t{ihdr.width} * ihdr.height > maxPixels)
    refuse(ErrorCode::PngTooLarge, "PNG image too large (" + std::to_string(ihdr.width) + " x " +
                                       std::to_string(ihdr.height) + " pixels)");
  if (!validLayout(ihdr.color_type, ihdr.bit_depth))
    refuse(ErrorCode::MalformedPng, "malformed PNG file (bad colour type or bit depth)");

  PngPixels png;
  png.widthPx = ihdr.width;
  png.heightPx = ihdr.height;
  png.colorType = ihdr.color_type;
  png.bitDepth = ihdr.bit_depth;
  const uint8_t channels = png.channels();

  // Starts the decoder: reads every chunk up to the image data, so palette, tRNS and gAMA
  // are known afterwards.
  rc = spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RAW, SPNG_DECODE_PROGRESSIVE);
  if (rc != 0)
    refuseSpng(rc);

  spng_plte plte{};
  rc = spng_get_plte(ctx, &plte);
  if (rc == 0) {
    // An RGB file may carry a palette too, but only as a suggestion for display, so it is kept for
    // colour type 3 alone. SPNG_ECHUNKAVAIL means that the chunk is absent, which is no error here
    // or for tRNS and gAMA below.
    if (png.colorType == 3) {
      png.palette.resize(plte.n_entries);
      for (uint32_t i = 0; i < plte.n_entries; ++i)
        png.palette[i] = {plte.entries[i].red, plte.entries[i].green, plte.entries[i].blue};
    }
  } else if (rc != SPNG_ECHUNKAVAIL) {
    refuseSpng(rc);
  }
  if (png.colorType == 3 && png.palette.empty())
    refuse(ErrorCode::MalformedPng, "malformed PNG file (palette missing)");

  spng_trns trns{};
  rc = spng_get_trns(ctx, &trns);
  if (rc == 0) {
    // The transparent colour is cut to its high byte exactly as unpackScanline cuts the samples,
    // so the two still compare: 0xABCD becomes 0xAB in both. At lower depths it stays a raw level
    // like the samples.
    const int shift = png.bitDepth == 16 ? 8 : 0;
    if (png.colorType == 3) {
      // May hold fewer entries than the palette; by the PNG standard the colours beyond its end
      // are opaque.
      png.trnsAlpha.assign(trns.type3_alpha, trns.type3_alpha + trns.n_type3_entries);
    } else if (png.colorType == 0) {
      uint8_t grey = static_cast<uint8_t>(trns.gray >> shift);
      png.trnsColor = Rgb{grey, grey, grey};
    } else if (png.colorType == 2) {
      png.trnsColor =
          Rgb{static_cast<uint8_t>(trns.red >> shift), static_cast<uint8_t>(trns.green >> shift),
              static_cast<uint8_t>(trns.blue >> shift)};
    }
  } else if (rc != SPNG_ECHUNKAVAIL) {
    refuseSpng(rc);
  }

  uint32_t gamma = 0;
  rc = spng_get_gama_int(ctx, &gamma);
  if (rc == 0)
    png.gamma = gamma;
  else if (rc != SPNG_ECHUNKAVAIL)
    refuseSpng(rc);

  size_t sampleCount = 0;
  size_t scanlineBytes = 0;
  if (!mulSizes(size_t{png.widthPx}, size_t{png.heightPx}, size_t{channels}, &sampleCount) ||
      !mulSizes(size_t{png.widthPx}, size_t{channels}, size_t{png.bitDepth}, &scanlineBytes)) {
    refuse(ErrorCode::PngTooLarge, "PNG image too large");
  }
  // Until here the value counts bits. Ten pixels of depth 1 are 10 bits, which round up to 2
  // bytes.
  scanlineBytes = (scanlineBytes + 7) / 8;
  std::vector<uint8_t> scanline;
  // Sizes come from the file's header, so a failed allocation is turned into the reader's own
  // error instead of leaving as std::bad_alloc.
  try {
    png.samples.resize(sampleCount);
    scanline.resize(scanlineBytes);
  } catch (const std::bad_alloc&) {
    refuse(ErrorCode::OutOfMemory, "out of memory reading PNG");
  }

  const size_t rowSamples = size_t{png.widthPx} * channels;
  while (true) {
    // The row info is asked for before the scanline is decoded, because it describes the row about
    // to come: its number and, when interlaced, its pass.
    spng_row_info info{};
    rc = spng_get_row_info(ctx, &info);
    if (rc != 0)
      refuseSpng(rc);
    const int pass = ihdr.interlace_method == 0 ? 6 : info.pass;  // pass 6 covers every column
    const uint32_t xStart = kAdam7XStart[pass];
    const uint32_t xStep = kAdam7XStep[pass];
    // Rounds up the columns this pass has. For a width of 10, pass 0 has (10 + 7) / 8 = 2 pixels,
    // at columns 0 and 8, and pass 1 has (6 + 7) / 8 = 1, at column 4. A width not beyond xStart
    // gives 0; the unsigned subtraction would wrap.
    const uint32_t count = png.widthPx > xStart ? (png.widthPx - xStart + xStep - 1) / xStep : 0;
    rc = spng_decode_scanline(ctx, scanline.data(), scanline.size());
    // SPNG_EOI comes together with the last row, so that row must still be unpacked before the
    // loop ends.
    if (rc != 0 && rc != SPNG_EOI)
      refuseSpng(rc);
    // The row number becomes an offset into png.samples just below, so it has to lie inside the
    // image.
    if (info.row_num >= png.heightPx)
      refuse(ErrorCode::MalformedPng, "malformed PNG file (row out of range)");
    unpackScanline(scanline.data(), count, png.bitDepth, channels,
                   png.samples.data() + size_t{info.row_num} * rowSamples, xStart, xStep);
    if (rc == SPNG_EOI)
      break;
  }

  // The rest of the file up to its end marker: a file cut short, or damaged after the image
  // data, is not taken for a complete frame.
  rc = spng_decode_chunks(ctx);
  if (rc != 0)
    refuseSpng(rc);

  // Checked once here so that code using a sample as a palette index can rely on it. With 10
  // entries at depth 4, the indices 10 to 15 fit the depth but are refused.
  if (png.colorType == 3) {
    const size_t entries = png.palette.size();
    for (uint8_t index : png.samples) {
      if (index >= entries)
        refuse(ErrorCode::MalformedPng, "malformed PNG file (palette index out of range)");
    }
  }
  return png;
}

}  // namespace

uint8_t PngPixels::channels() const {
  switch (colorType) {
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 1;
  }
}

// The bytes are read in place, so data has to stay valid for the whole call; the result holds its
// own copy of the pixels.
PngPixels readPngBytes(const uint8_t* data, size_t size, uint64_t maxPixels) {
  SpngCtx ctx(spng_ctx_new(0));
  if (!ctx)
    refuse(ErrorCode::OutOfMemory, "out of memory reading PNG");
  int rc = spng_set_png_buffer(ctx.get(), data, size);
  if (rc != 0)
    refuseSpng(rc);
  return readWithContext(ctx.get(), maxPixels);
}

PngPixels readPngFile(const std::string& path) {
  int fd = openRegular(path, false);
  std::unique_ptr<FILE, FileClose> file(::fdopen(fd, "rb"));
  if (!file) {
    // No FILE took over the descriptor, so it is closed by hand, after errno is saved because
    // close may change it. Once fdopen succeeds, FileClose closes both.
    const int err = errno;
    ::close(fd);
    refuse(ErrorCode::CannotOpen, "Cannot open file \"" + path + "\": " + std::strerror(err), err);
  }
  std::setvbuf(file.get(), nullptr, _IOFBF, 1u << 16);
  // Declared after file, so it is destroyed first and the decoder never outlives the stream it
  // reads from.
  SpngCtx ctx(spng_ctx_new(0));
  if (!ctx)
    refuse(ErrorCode::OutOfMemory, "out of memory reading PNG");
  try {
    int rc = spng_set_png_file(ctx.get(), file.get());
    if (rc != 0)
      refuseSpng(rc);
    return readWithContext(ctx.get(), kMaxPngPixels);
  } catch (const Exception& e) {
    // Puts the path in front of the reader's message and keeps the code and errno. Failures of
    // openRegular lie outside this try, as their messages already name the file.
    Error error = e.error();
    error.message = "\"" + path + "\": " + error.message;
    throw Exception(std::move(error));
  }
}

namespace {

// Where encoded bytes go: a growing vector, or a file through a fixed buffer (no allocation
// of the file's size, which cost more than the encoding itself on large frames).
struct Sink {
  // When set, bytes are appended here and the members below stay unused; when null, output goes
  // through buffer to fd.
  std::vector<uint8_t>* bytes = nullptr;
  int fd = -1;
  std::vector<uint8_t> buffer;
  size_t buffered = 0;
  off_t offset = 0;
  int error = 0;  // errno of a failed write

  // Writes the buffered bytes at offset. Both counters change only on success, and error keeps the
  // errno for encodeTo or writePngFile to report.
  bool flush() {
    error = writeAll(fd, buffer.data(), buffered, offset);
    if (error != 0)
      return false;
    offset += static_cast<off_t>(buffered);
    buffered = 0;
    return true;
  }

  // libspng calls this with each piece of output; a nonzero result stops the encoding. A partly
  // filled buffer is left at the end, so the file's owner must call flush() once more.
  static int write(spng_ctx*, void* user, void* data, size_t length) {
    Sink& sink = *static_cast<Sink*>(user);
    const uint8_t* in = static_cast<const uint8_t*>(data);
    if (sink.bytes != nullptr) {
      // The caller is C code, which an exception must not pass through, so running out of memory
      // becomes an error code.
      try {
        sink.bytes->insert(sink.bytes->end(), in, in + length);
      } catch (const std::bad_alloc&) {
        return SPNG_IO_ERROR;
      }
      return 0;
    }
    while (length > 0) {
      // The buffer must be given its size before encoding starts: with an empty one n would be 0
      // on each pass and length would never shrink.
      size_t n = std::min(length, sink.buffer.size() - sink.buffered);
      std::memcpy(sink.buffer.data() + sink.buffered, in, n);
      sink.buffered += n;
      in += n;
      length -= n;
      if (sink.buffered == sink.buffer.size() && !sink.flush())
        return SPNG_IO_ERROR;
    }
    return 0;
  }
};

void encodeTo(const PngPixels& png, Sink* sink, int compressionLevel) {
  if (png.widthPx == 0 || png.heightPx == 0)
    refuse(ErrorCode::InvalidArgument, "cannot write an empty PNG image");
  // Samples are held as one byte each, so depth 16, which the reader accepts, cannot be written
  // back.
  if (!validLayout(png.colorType, png.bitDepth) || png.bitDepth == 16)
    refuse(ErrorCode::InvalidArgument, "cannot write PNG: unsupported colour type or bit depth");
  const uint8_t channels = png.channels();
  size_t sampleCount = 0;
  if (!mulSizes(size_t{png.widthPx}, size_t{png.heightPx}, size_t{channels}, &sampleCount) ||
      png.samples.size() != sampleCount) {
    refuse(ErrorCode::InvalidArgument,
           "cannot write PNG: pixel data does not match the image size");
  }
  // These limits also keep the copies below inside libspng's palette and alpha arrays, which have
  // 256 entries each.
  if (png.colorType == 3 && (png.palette.empty() || png.palette.size() > 256 ||
                             png.trnsAlpha.size() > png.palette.size())) {
    refuse(ErrorCode::InvalidArgument, "cannot write PNG: bad palette");
  }

  SpngCtx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx)
    refuse(ErrorCode::OutOfMemory, "out of memory writing PNG");
  spng_ihdr ihdr{};
  ihdr.width = png.widthPx;
  ihdr.height = png.heightPx;
  ihdr.bit_depth = png.bitDepth;
  ihdr.color_type = png.colorType;
  // From here each setting is made only while rc is 0, so the first failure skips the rest and
  // reaches the single check below.
  int rc = spng_set_png_stream(ctx.get(), &Sink::write, sink);
  if (rc == 0)
    rc = spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
  if (rc == 0)
    rc = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, compressionLevel);
  if (rc == 0)
    rc = spng_set_ihdr(ctx.get(), &ihdr);
  if (rc == 0 && png.colorType == 3) {
    spng_plte plte{};
    plte.n_entries = static_cast<uint32_t>(png.palette.size());
    for (size_t i = 0; i < png.palette.size(); ++i)
      plte.entries[i] = {png.palette[i].r, png.palette[i].g, png.palette[i].b, 255};
    rc = spng_set_plte(ctx.get(), &plte);
    if (rc == 0 && !png.trnsAlpha.empty()) {
      spng_trns trns{};
      trns.n_type3_entries = static_cast<uint32_t>(png.trnsAlpha.size());
      std::memcpy(trns.type3_alpha, png.trnsAlpha.data(), png.trnsAlpha.size());
      rc = spng_set_trns(ctx.get(), &trns);
    }
  } else if (rc == 0 && png.trnsColor && (png.colorType == 0 || png.colorType == 2)) {
    // Grey and RGB share this code: libspng writes the grey field for type 0 and the three colour
    // fields for type 2.
    spng_trns trns{};
    trns.gray = png.trnsColor->r;
    trns.red = png.trnsColor->r;
    trns.green = png.trnsColor->g;
    trns.blue = png.trnsColor->b;
    rc = spng_set_trns(ctx.get(), &trns);
  }
  if (rc == 0 && png.gamma)
    rc = spng_set_gama_int(ctx.get(), *png.gamma);
  if (rc != 0)
    refuse(ErrorCode::PngEncoderFailed, std::string("cannot write PNG: ") + spng_strerror(rc));

  if (png.bitDepth == 8) {
    rc = spng_encode_image(ctx.get(), png.samples.data(), png.samples.size(), SPNG_FMT_PNG,
                           SPNG_ENCODE_FINALIZE);
  } else {
    // Pack one-byte samples of depth 1, 2 or 4, leftmost pixel in the most significant bits.
    const uint32_t perByte = 8u / png.bitDepth;
    // Each row starts on a new byte, so its size is rounded up: 10 pixels of depth 1 take (10 + 7)
    // / 8 = 2 bytes.
    const size_t rowBytes = (size_t{png.widthPx} + perByte - 1) / perByte;
    const uint8_t mask = static_cast<uint8_t>((1u << png.bitDepth) - 1);
    std::vector<uint8_t> packed(rowBytes * png.heightPx, 0);
    for (uint32_t y = 0; y < png.heightPx; ++y) {
      const uint8_t* in = png.samples.data() + size_t{y} * png.widthPx;
      uint8_t* out = packed.data() + size_t{y} * rowBytes;
      for (uint32_t x = 0; x < png.widthPx; ++x) {
        uint32_t shift = 8u - png.bitDepth * (x % perByte + 1);
        // At depth 2 the samples 3, 0, 1, 2 become 11 00 01 10, or 0xC6. The OR relies on packed
        // starting as zeros, and the mask keeps a value too large for the depth from spilling into
        // its neighbours.
        out[x / perByte] = static_cast<uint8_t>(out[x / perByte] | ((in[x] & mask) << shift));
      }
    }
    rc = spng_encode_image(ctx.get(), packed.data(), packed.size(), SPNG_FMT_PNG,
                           SPNG_ENCODE_FINALIZE);
  }
  if (rc != 0) {
    // The sink's errno comes first because libspng knows only that the callback failed, not that,
    // say, the disk is full.
    if (sink->error != 0)
      refuse(ErrorCode::CannotWrite, std::strerror(sink->error), sink->error);
    if (rc == SPNG_EMEM)
      refuse(ErrorCode::OutOfMemory, "out of memory writing PNG");
    refuse(ErrorCode::PngEncoderFailed, std::string("cannot write PNG: ") + spng_strerror(rc));
  }
}

}  // namespace

std::vector<uint8_t> encodePng(const PngPixels& png, int compressionLevel) {
  std::vector<uint8_t> bytes;
  Sink sink;
  sink.bytes = &bytes;
  encodeTo(png, &sink, compressionLevel);
  return bytes;
}

void writePngFile(const std::string& path, const PngPixels& png, int compressionLevel) {
  const int fd = openRegular(path, true);
  // The new frame is written over the old one and the file then cut to its length, rather
  // than emptied first: on ext4 a file emptied and written again is flushed to disk when
  // closed.
  Sink sink;
  sink.fd = fd;
  Error failure;
  bool ok = true;
  try {
    // Allocated inside the try, so that a failure here also empties and closes the file before it
    // is reported.
    sink.buffer.resize(size_t{1} << 20);
    encodeTo(png, &sink, compressionLevel);
    // encodeTo leaves the last partly filled buffer unwritten. After this flush, sink.offset is
    // the full length of the new file.
    if (!sink.flush())
      refuse(ErrorCode::CannotWrite, std::strerror(sink.error), sink.error);
    // Removes the tail of a longer earlier file: after 3000 bytes over an old 5000, the last 2000
    // would otherwise remain.
    if (::ftruncate(fd, sink.offset) != 0) {
      const int err = errno;
      refuse(ErrorCode::CannotWrite, std::strerror(err), err);
    }
  } catch (...) {
    // The error is kept rather than thrown on, because the descriptor has no owner object and must
    // still be closed below.
    failure = currentError();
    ok = false;
  }
  // Whatever went wrong, no earlier frame is left there to be read back as if it were this
  // one: the file is emptied.
  if (!ok && ::ftruncate(fd, 0) != 0) {
    // Nothing more can be done; the reader refuses what is left, as it is no complete PNG.
  }
  // Closing can be the first to report a failed write, so its result counts too, but it does not
  // replace an earlier failure.
  if (::close(fd) != 0 && ok) {
    const int err = errno;
    failure = Error{ErrorCode::CannotWrite, std::strerror(err), err};
    ok = false;
  }
  if (!ok) {
    if (failure.code == ErrorCode::OutOfMemory)
      failure.message = "out of memory writing PNG";
    failure.message = "Cannot write file \"" + path + "\": " + failure.message;
    throw Exception(std::move(failure));
  }
}

}  // namespace kestrum
