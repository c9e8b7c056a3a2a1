// The window's reversal path run headless, for tests that compare its output with the engine's:
// GDI+ started, a host that shows nothing and is never cancelled, and the temporary frame file
// in a runtime folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "reverse_gif_file.h"
#include "test_support.h"

namespace kestrum::test {

class WindowPathTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Reverses source into folder as the window does; a failure fails the test with its reason.
  void reverseByWindow(const std::string& source, const std::string& folder);

  ReversalState m_state;

 private:
  TempDir m_runtime;
  uintptr_t m_token = 0;
};

}  // namespace kestrum::test
