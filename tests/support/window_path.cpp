/*
 * Runs ReverseGIFFile against a silent host, between a GDI+ startup and shutdown done around each
 * test, with m_state carrying the PNG encoder's id into the call.
 */
#include "window_path.h"

#include <stdlib.h>

#include "gdiplus/gdiplus.h"
#include "png/picture.h"

namespace kestrum::test {

namespace {

struct Window : ReversalHost {
  void SetFrameTips(const std::string&) override {}
  void ProcessMessages() override {}
  TPicture& Image1Picture() override { return picture; }
  bool CancelRequested() override { return false; }
  TPicture picture;
};

}  // namespace

void WindowPathTest::SetUp() {
  setenv("XDG_RUNTIME_DIR", m_runtime.path().c_str(), 1);
  gdiplus::GdiplusStartupInput input;
  gdiplus::GdiplusStartup(&m_token, &input, nullptr);
  EncoderClsidForMime(u"image/png", &m_state.PngEncoderClsid);
}

void WindowPathTest::TearDown() {
  // The image goes first, since GDI+ objects must be released before GdiplusShutdown.
  m_state.SourceImage->Release();
  gdiplus::GdiplusShutdown(m_token);
}

void WindowPathTest::reverseByWindow(const std::string& source, const std::string& folder) {
  Window window;
  const ReverseFileResult result = ReverseGIFFile(m_state, window, source, folder);
  // EXPECT rather than ASSERT: the caller carries on after a failure.
  EXPECT_TRUE(result.ok) << result.error.message;
}

}  // namespace kestrum::test
