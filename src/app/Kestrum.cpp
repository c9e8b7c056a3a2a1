// Kestrum's entry point. The order matters: the imaging service starts before any window and
// stops after both windows are gone. Command-line arguments are not read.
#include "application.h"
#include "program.h"

int main(int argc, char** argv) {
  int exitCode = 0;
  {
    kestrum::app::KestrumApplication app(argc, argv);
    exitCode = kestrum::app::RunWindows();
  }
  return exitCode;
}
