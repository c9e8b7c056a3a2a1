// Reverses GIF files the way the window does, through the temporary frame file, without a
// window: tool_reverse_via_png -o DIR FILE... Exit status 1 when any file failed.
#include <stdio.h>
#include <string.h>

#include <string>

#include "gdiplus/gdiplus.h"
#include "png/picture.h"
#include "reverse_gif_file.h"

namespace {

class Headless : public kestrum::ReversalHost {
 public:
  void SetFrameTips(const std::string&) override {}
  void ProcessMessages() override {}
  kestrum::TPicture& Image1Picture() override { return m_picture; }
  bool CancelRequested() override { return false; }

 private:
  kestrum::TPicture m_picture;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || strcmp(argv[1], "-o") != 0) {
    fprintf(stderr, "usage: tool_reverse_via_png -o DIR FILE...\n");
    return 2;
  }
  uintptr_t token = 0;
  kestrum::gdiplus::GdiplusStartupInput input;
  kestrum::gdiplus::GdiplusStartup(&token, &input, nullptr);
  int status = 0;
  {
    kestrum::ReversalState state;
    kestrum::EncoderClsidForMime(u"image/png", &state.PngEncoderClsid);
    Headless host;
    for (int i = 3; i < argc; ++i) {
      const kestrum::ReverseFileResult result =
          kestrum::ReverseGIFFile(state, host, argv[i], argv[2]);
      if (!result.ok) {
        fprintf(stderr, "%s: %s\n", argv[i], result.error.message.c_str());
        status = 1;
      }
    }
  }
  kestrum::gdiplus::GdiplusShutdown(token);
  return status;
}
