// The Qt tests' main: the program's own application object (it shows an exception that leaves
// an event handler in an error box) on the offscreen platform, then the tests.
#include <gtest/gtest.h>

#include "application.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  kestrum::app::KestrumApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
