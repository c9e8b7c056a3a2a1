// GDI+ for the life of the process: started before any window is created, stopped after both
// windows are gone (so that the main window releases SourceImage while it still runs).
#pragma once

#include <cstdint>

namespace kestrum::app {

class GdiplusSession {
 public:
  GdiplusSession();
  ~GdiplusSession();
  GdiplusSession(const GdiplusSession&) = delete;
  GdiplusSession& operator=(const GdiplusSession&) = delete;

 private:
  uintptr_t m_token = 0;
};

}  // namespace kestrum::app
