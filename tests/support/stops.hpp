// What a call that should end the run with an input/output failure left.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/run_stop.hpp"

namespace aqx2d::testing {

// The message of the stop the call ends with (status 2 required), or "" when it returns.
template <class F>
std::string stop_message(F&& f) {
  try {
    f();
  } catch (const RunStop& s) {
    EXPECT_EQ(s.status, 2);
    return s.message;
  }
  return "";
}

}  // namespace aqx2d::testing
