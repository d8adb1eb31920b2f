#include "core/error.hpp"

#include <gtest/gtest.h>

TEST(Error, WrapKeepsCauseChain) {
  qv::Error none;
  EXPECT_FALSE(none);
  qv::Error inner("connection refused");
  qv::Error outer = qv::Error::wrap("서버 연결 실패", inner);
  EXPECT_TRUE(outer);
  EXPECT_EQ(outer.message(), "서버 연결 실패: connection refused");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), "connection refused");
  qv::Error twice = qv::Error::wrap("a", outer);
  EXPECT_EQ(twice.root().message(), "connection refused");
}
