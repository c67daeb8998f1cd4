#include "app/pause.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "tests/case_name.h"

namespace {

struct PauseCase {
  const char* argument;
  std::int32_t ticks;
};

class PauseArgument : public ::testing::TestWithParam<PauseCase> {};

TEST_P(PauseArgument, ConvertsSecondsToTicksAtExtendedPrecision) {
  EXPECT_EQ(pauseTicks(GetParam().argument), GetParam().ticks) << GetParam().argument;
}

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

INSTANTIATE_TEST_SUITE_P(
    Cases, PauseArgument,
    ::testing::Values(
        // Whole multiples of 5 s come out a tick short: 18.2 as a double lies
        // just below 18.2 and the product is truncated.
        PauseCase{"1", 18}, PauseCase{"2.5", 45}, PauseCase{"5", 90}, PauseCase{"10", 181},
        PauseCase{"60", 1091}, PauseCase{"0.05", 0}, PauseCase{"abc", 0}, PauseCase{"-2", -36},
        PauseCase{"", 0}, PauseCase{"  3", 54}, PauseCase{"1.5s", 27}, PauseCase{"1e2", 1819},
        PauseCase{"-0.9", -16}, PauseCase{"117993606", 2147483629}, PauseCase{"117993608", kMax},
        // Beyond the signed 32-bit range: saturated, never undefined.
        PauseCase{"1e10", kMax}, PauseCase{"-1e10", kMin}, PauseCase{"1e400", kMax},
        PauseCase{"-inf", kMin}, PauseCase{"nan", 0}),
    [](const auto& testCase) { return tests::caseName(testCase.param.argument); });

}  // namespace
