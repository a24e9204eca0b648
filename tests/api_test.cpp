#include "quarn.h"
#include <gtest/gtest.h>
TEST(Api, VersionIsFixed) { EXPECT_STREQ(quarn_version(), "1.0.0"); }
