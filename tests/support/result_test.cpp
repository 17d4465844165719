/*
 * Checks that kmp::Result holds either a value, read with * or moved out of an rvalue with
 * value(), or the text given to make_error, and that Result<void> holds only success or that text.
 */
#include "support/result/result.hpp"

#include <gtest/gtest.h>

#include <memory>

using kmp::Result;

TEST(Result, CarriesValueOrErrorText) {
  Result<int> good = 42;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 42);

  Result<int> bad = kmp::make_error("Failed to open x");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Failed to open x");
}

TEST(Result, MovesOutMoveOnlyValues) {
  Result<std::unique_ptr<int>> r = std::make_unique<int>(7);
  std::unique_ptr<int> p = std::move(r).value();
  EXPECT_EQ(*p, 7);
}

TEST(Result, VoidCarriesOnlyTheOutcome) {
  Result<void> fine;
  EXPECT_TRUE(fine.ok());
  Result<void> failed = kmp::make_error("disk full");
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "disk full");
}
