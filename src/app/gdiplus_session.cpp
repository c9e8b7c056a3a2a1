// Starting and stopping GDI+; the statuses are not looked at, a failure shows only later.
#include "gdiplus_session.h"

#include "application.h"
#include "gdiplus/gdiplus.h"

namespace kestrum::app {

GdiplusSession::GdiplusSession() {
  const gdiplus::GdiplusStartupInput input;
  gdiplus::GdiplusStartup(&m_token, &input, nullptr);
  NoteLifecycleStep("GDI+ started");
}

GdiplusSession::~GdiplusSession() {
  gdiplus::GdiplusShutdown(m_token);
  NoteLifecycleStep("GDI+ stopped");
}

}  // namespace kestrum::app
