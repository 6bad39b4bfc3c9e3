// What the console printed since ::testing::internal::CaptureStdout(), once its queued lines are written.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/Console.h"

namespace corvith::testing {

inline std::string TakeCapturedConsole() {
  Console::Flush();
  return ::testing::internal::GetCapturedStdout();
}

}  // namespace corvith::testing
