// Tests that run the mixer on its own (a device or the silent clock): whatever the test did,
// failed assertions included, the engine is offline again after it, so one failure cannot leave
// every later test on a running mixer.
#pragma once

#include <gtest/gtest.h>

#include "audio/engine.h"

namespace audio_test {

class OutputTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(audio::mode(), audio::output_mode::offline); }
    void TearDown() override {
        audio::stop_all();
        audio::close_device();
    }
};

}  // namespace audio_test
