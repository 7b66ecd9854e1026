#include "decompressor/fatal_stops_host.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

struct stop_case {
  const char* name;
  std::function<void()> run;
  std::string shown;
};

TEST(FatalStops, EachStopShowsItsMessageBetweenTheFramesAndNeverReturns) {
  const stop_case cases[] = {
      {"message", [] { halt_with_message("decoder said no"); }, "\n\ndecoder said no\n\n -- System halted"},
      {"empty message", [] { halt_with_message(""); }, "\n\n\n\n -- System halted"},
      {"division by zero", [] { report_div_by_zero(); }, "\n\nAttempting division by 0!\n\n -- System halted"},
      {"overflow", [] { overflow_trap("strnlen"); }, "\n\ndetected buffer overflow\n\n -- System halted"},
  };
  for (const auto& c : cases) {
    // The recorded text outlives each case, so without this the second comparison would also see
    // the first case's message.
    emitted_text().clear();
    EXPECT_THROW(c.run(), halted) << c.name;
    EXPECT_EQ(emitted_text(), c.shown) << c.name;
  }
}

TEST(FatalStops, PutTextHandsOnEveryByteButTheTerminator) {
  emitted_text().clear();
  put_text("");
  EXPECT_EQ(emitted_text(), "");
  put_text("a\xe1\n");
  EXPECT_EQ(emitted_text(), "a\xe1\n");
}

}  // namespace
