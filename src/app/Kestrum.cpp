// Kestrum's entry point. The order matters: GDI+ starts before any window and stops after both
// windows are gone. Command-line arguments are not read.
#include "application.h"
#include "gdiplus_session.h"
#include "process_start.h"
#include "program.h"

int main(int argc, char** argv) {
  if (!kestrum::PrepareProcess())
    return 1;
  const kestrum::app::GdiplusSession gdiplus;
  kestrum::app::KestrumApplication app(argc, argv);
  return kestrum::app::RunWindows();
}
