#include "sound_pool/sound_positioning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

using namespace sound_pool::sound_positioning;
using sound_pool::filter_list;
namespace Rotation_Matrix_Function = sound_pool::Rotation_Matrix_Function;

namespace {

// Remembers what the formula sets, as a sound does: reads give the last value set (0 before).
struct RecordingSound {
    bool muted = false;
    // Empty until a setter runs, so a test can tell a value never set from one set to 0, which the
    // getters cannot show.
    std::optional<double> pan_, volume_, pitch_;
    // Only setters write here, so an empty list proves that nothing was set. std::to_string gives
    // six decimals, hence entries such as "pan 100.000000".
    std::vector<std::string> calls;
    double pan() const { return pan_.value_or(0); }
    double volume() const { return volume_.value_or(0); }
    double pitch() const { return pitch_.value_or(0); }
    void pan(double v) { pan_ = v; calls.push_back("pan " + std::to_string(v)); }
    void volume(double v) { volume_ = v; calls.push_back("volume " + std::to_string(v)); }
    void pitch(double v) { pitch_ = v; calls.push_back("pitch " + std::to_string(v)); }
};

void place(RecordingSound& s, double lx, double ly, double lz, double sx, double sy, double sz,
           double theta, double pan_step, double volume_step, double behind, double start_pan = 0,
           double start_volume = 0, double start_pitch = 100, bool keep_pitch = false) {
    position_sound_custom_3d(s, lx, ly, lz, sx, sy, sz, theta, pan_step, volume_step, behind,
                             start_pan, start_volume, start_pitch, keep_pitch, nullptr);
}

// A quarter turn in degrees leaves a cosine near 6e-17 instead of 0, so results of a rotation are
// compared with this margin.
constexpr double kEps = 1e-9;

}  // namespace

struct WorkedValue {
    double theta;
    double sx, sy, sz;
    double pan, volume, pitch;
};

class WorkedValues : public ::testing::TestWithParam<WorkedValue> {};

// Listener at the origin, steps 8.5 / 0.85 / 4, start values 0, 0, 100.
TEST_P(WorkedValues, MatchTheTable) {
    const WorkedValue& w = GetParam();
    RecordingSound s;
    place(s, 0, 0, 0, w.sx, w.sy, w.sz, w.theta, 8.5, 0.85, 4);
    EXPECT_NEAR(s.pan(), w.pan, kEps);
    EXPECT_NEAR(s.volume(), w.volume, kEps);
    EXPECT_NEAR(s.pitch(), w.pitch, kEps);
}

// Offset (3, 4) facing 0 gives pan 3 * 8.5 = 25.5 and volume -(3 + 4) * 0.85 = -5.95. Turned by 90
// it becomes (-4, 3), so pan is -34 and the source is still ahead. Turned by 180 it becomes (-3,
// -4), behind, and pitch loses 4. With z at -1 the source is also below: pitch loses 4 more and
// volume counts 8 units.
INSTANTIATE_TEST_SUITE_P(Placement, WorkedValues,
                         ::testing::Values(WorkedValue{0, 3, 4, 0, 25.5, -5.95, 100},
                                           WorkedValue{90, 3, 4, 0, -34, -5.95, 100},
                                           WorkedValue{180, 3, 4, 0, -25.5, -5.95, 96},
                                           WorkedValue{180, 3, 4, -1, -25.5, -6.8, 92}),
                         [](const ::testing::TestParamInfo<WorkedValue>& info) {
                             // Test names must be unique and hold only letters, digits and
                             // underscores. Facing 180 occurs twice, so the index tells the cases
                             // apart; a negative theta would put a minus sign in the name.
                             return "facing" + std::to_string(int(info.param.theta)) + "_case" +
                                    std::to_string(info.index);
                         });

TEST(Placement, UnconfiguredPoolStepsAndPanClamp) {
    RecordingSound s;
    // Only the offset (3, 4) counts: 3 * 20 = 60 and -(7 * 2) = -14.
    place(s, 10, 10, 0, 13, 14, 0, 0, 20, 2, 4);
    EXPECT_DOUBLE_EQ(s.pan(), 60);
    EXPECT_DOUBLE_EQ(s.volume(), -14);
    RecordingSound far;
    // The offset is 20, so pan works out at 400 before it is held at 100, while volume -40 is
    // within its range.
    place(far, 10, 10, 0, 30, 10, 0, 0, 20, 2, 4);  // pan 170 -> 100
    EXPECT_DOUBLE_EQ(far.pan(), 100);
    EXPECT_DOUBLE_EQ(far.volume(), -40);
}

TEST(Placement, SourceOnListenerOrMutedSetsNothing) {
    RecordingSound s;
    // The start values 50, -10 and 80 differ from what the sound reads, so they would show up in
    // the log if they were applied.
    place(s, 2, 3, 4, 2, 3, 4, 0, 8.5, 0.85, 4, 50, -10, 80);
    EXPECT_TRUE(s.calls.empty());
    RecordingSound m;
    m.muted = true;
    place(m, 0, 0, 0, 5, 0, 0, 0, 8.5, 0.85, 4);
    EXPECT_TRUE(m.calls.empty());
    // The same placement now takes effect, 5 * 8.5 = 42.5, so it was the muted flag that held it
    // back.
    m.muted = false;
    place(m, 0, 0, 0, 5, 0, 0, 0, 8.5, 0.85, 4);
    EXPECT_DOUBLE_EQ(m.pan(), 42.5);
}

TEST(Placement, AboveLowersVolumeOnlyBelowLowersPitchTwiceWhenAlsoBehind) {
    RecordingSound up;
    // With no sideways offset, pan stays at its start value of 7.
    place(up, 1, 1, 0, 1, 1, 1, 0, 8.5, 0.85, 4, 7, 0, 100);
    EXPECT_DOUBLE_EQ(up.pan(), 7);
    EXPECT_DOUBLE_EQ(up.volume(), -0.85);
    EXPECT_DOUBLE_EQ(up.pitch(), 100);
    RecordingSound behind_below;  // negative decrease lowers just like its positive value
    // Behind and below each take 4 from the start pitch: 100 - 4 - 4 = 92.
    place(behind_below, 0, 0, 0, 0, -2, -1, 0, 8.5, 0.85, -4);
    EXPECT_DOUBLE_EQ(behind_below.pitch(), 92);
}

TEST(Placement, BehindIsAfterTheTurn) {
    RecordingSound facing_south, facing_north;
    place(facing_south, 0, 0, 0, 0, 5, 0, 180, 8.5, 0.85, 4);
    place(facing_north, 0, 0, 0, 0, 5, 0, 0, 8.5, 0.85, 4);
    EXPECT_DOUBLE_EQ(facing_south.pitch(), 96);
    EXPECT_DOUBLE_EQ(facing_north.pitch(), 100);
    // Facing east, the arithmetic remainder puts a source due south slightly behind, one due
    // north slightly ahead.
    RecordingSound right, left;
    // cos(90 degrees) comes out slightly above zero, so y = -3 turns into a tiny negative forward
    // part and counts as behind; y = 3 gives a tiny positive one. Rounding the angle or the result
    // would change these pitches.
    place(right, 0, 0, 0, 0, -3, 0, 90, 8.5, 0.85, 4);
    place(left, 0, 0, 0, 0, 3, 0, 90, 8.5, 0.85, 4);
    EXPECT_GT(right.pan(), 0);
    EXPECT_DOUBLE_EQ(right.pitch(), 96);
    EXPECT_LT(left.pan(), 0);
    EXPECT_DOUBLE_EQ(left.pitch(), 100);
}

TEST(Placement, ClampsAndComparisonBeforeClamping) {
    RecordingSound s;
    place(s, 0, 0, 0, -200, 0, 0, 0, 1, 0.65, 104, 0, 0, 100);  // pitch 100 unchanged
    EXPECT_DOUBLE_EQ(s.pan(), -100);
    EXPECT_DOUBLE_EQ(s.volume(), -100);  // -130 -> -100
    RecordingSound low;
    place(low, 0, 0, 0, 0, -1, 0, 0, 1, 1, 104, 0, 0, 100);  // pitch -4 -> 0
    EXPECT_DOUBLE_EQ(low.pitch(), 0);
    RecordingSound high;
    place(high, 0, 0, 0, 1, 0, 0, 0, 1, 1, 4, 0, 0, 150);  // no upper bound on pitch
    EXPECT_DOUBLE_EQ(high.pitch(), 150);

    // A worked-out value beyond the bound is handed again; an exact equal is not.
    RecordingSound again;
    place(again, 10, 10, 0, 30, 10, 0, 0, 20, 2, 4);
    again.calls.clear();
    // Pan works out at 400, which differs from the stored 100, so it is set once more. Volume -40
    // and pitch 100 equal the stored values and are skipped, leaving one call.
    place(again, 10, 10, 0, 30, 10, 0, 0, 20, 2, 4);
    ASSERT_EQ(again.calls.size(), 1u);
    EXPECT_EQ(again.calls[0], "pan 100.000000");
}

TEST(Placement, KeepPitchLeavesPitchAlone) {
    RecordingSound s;
    // Behind and below would otherwise bring pitch to 92. The optional is checked because pitch()
    // reads 0 when nothing was set.
    place(s, 0, 0, 0, 0, -3, -3, 0, 8.5, 0.85, 4, 0, 0, 100, /*keep_pitch=*/true);
    EXPECT_FALSE(s.pitch_.has_value());
}

TEST(Placement, ShorthandUsesCentreStartValues) {
    RecordingSound s;
    position_sound_3d(s, 0, 0, 0, -5, 0, 0, 0, 10, 0.5, 4, false, nullptr);
    EXPECT_DOUBLE_EQ(s.pan(), -50);
    EXPECT_DOUBLE_EQ(s.volume(), -2.5);
    EXPECT_DOUBLE_EQ(s.pitch(), 100);
}

TEST(Placement, OneDimensional) {
    struct Case { double source, pan, volume; };
    // Source 20 works out at pan 200 and is held at 100.
    for (Case c : {Case{-3, -30, -3}, Case{20, 100, -20}}) {
        RecordingSound s;
        position_sound_1d(s, 0, c.source, 10, 1);
        EXPECT_DOUBLE_EQ(s.pan(), c.pan) << c.source;
        EXPECT_DOUBLE_EQ(s.volume(), c.volume) << c.source;
    }
    // Unlike the three-dimensional form, a source on the listener still sets values here: the old
    // 12 and -7 are replaced by the start values.
    RecordingSound at;
    at.pan_ = 12;
    at.volume_ = -7;
    position_sound_1d(at, 0, 0, 10, 1);
    EXPECT_DOUBLE_EQ(at.pan(), 0);
    EXPECT_DOUBLE_EQ(at.volume(), 0);
    RecordingSound loud;
    // No distance is taken off, and the start volume of 120 comes through without being held at
    // 100.
    position_sound_custom_1d(loud, 4, 4, 10, 1, 0, 120);
    EXPECT_DOUBLE_EQ(loud.volume(), 120);
}

TEST(Placement, HelperFunctions) {
    EXPECT_EQ(clip(150, -100, 100), 100);
    EXPECT_EQ(clip(-150, -100, 100), -100);
    EXPECT_EQ(clip(20, -100, 100), 20);
    EXPECT_EQ(crieer_formule(0, 1, 2, 5), std::make_pair(2.0, 1.0));
    EXPECT_EQ(crieer_formule(3, 7, 3, 9), std::make_pair(0.0, 7.0));
    auto [x, y] = Rotation_Matrix_Function::rotate_matrix(1, 0, 90);
    EXPECT_NEAR(x, 0, kEps);
    EXPECT_NEAR(y, 1, kEps);
    // The unit text makes the 90 count as radians, so the expected values use it unconverted.
    auto [rx, ry] = Rotation_Matrix_Function::rotate_matrix(1, 0, 90, 0, 0, "RADIANS");
    EXPECT_NEAR(rx, std::cos(90.0), kEps);
    EXPECT_NEAR(ry, std::sin(90.0), kEps);
    // Turns about the point (1, 1): the offset (1, 0) becomes (-1, 0), which lands on (0, 1).
    auto [sx, sy] = Rotation_Matrix_Function::rotate_matrix(2, 1, 180, 1, 1);
    EXPECT_NEAR(sx, 0, kEps);
    EXPECT_NEAR(sy, 1, kEps);
    // All three boxes hold (6, 6, 0) and the last one listed is expected. Grass and metal both
    // hold (1, 1, 1), yet the earlier grass is expected, so list order alone does not decide.
    filter_list boxes{{0, 10, 0, 10, 0, 10, 0, "grass"}, {0, 10, 0, 10, 0, 10, 3, "metal"},
                      {5, 10, 5, 10, 0, 0, 0, "sand"}};
    EXPECT_EQ(get_platform(6, 6, 0, boxes), "sand");
    EXPECT_EQ(get_platform(1, 1, 1, boxes), "grass");
    EXPECT_EQ(get_platform(11, 1, 1, boxes), "");
}

TEST(Placement, VolumeIsHeldWithinBothBounds) {
    struct Case {
        double start_volume, volume_step, source_x, volume;
    };
    // Distance comes off before the bounds apply: 150 - 1 = 149 is held at 100, -50 - 80 = -130 at
    // -100, and 40 - 1 = 39 stays.
    for (Case c : {Case{150, 1, 1, 100}, Case{-50, 1, 80, -100}, Case{40, 1, 1, 39}}) {
        RecordingSound s;
        place(s, 0, 0, 0, c.source_x, 0, 0, 0, 0, c.volume_step, 4, 0, c.start_volume, 100);
        EXPECT_DOUBLE_EQ(s.volume(), c.volume) << c.start_volume << " " << c.source_x;
    }
}

TEST(Placement, AFacingTurnIsTheSameWhetherWorkedOutAgainOrKept) {
    const double nan = std::nan("");
    // Repeats and returns to 0 ask for an angle just used and for one used earlier. 0.0 and -0.0
    // compare equal but have sines of different sign, and NaN never equals itself, so a plain
    // comparison with a kept angle would not be enough.
    for (double theta : {0.0, 0.0, -0.0, -0.0, 0.0, 90.0, 90.0, 33.0, -720.5, nan, nan, 359.999, 0.0}) {
        SCOPED_TRACE(theta);
        const facing_turn t = facing_turn::of(theta);
        // The factor is worked out first and the angle is not reduced to one turn; the exact
        // comparisons below depend on that same rounding.
        const double radians = theta * (3.14159265358979323846 / 180.0);
        const double c = std::cos(radians), s = std::sin(radians);
        if (std::isnan(theta)) {
            EXPECT_TRUE(std::isnan(t.cos_theta) && std::isnan(t.sin_theta));
            continue;
        }
        EXPECT_EQ(t.cos_theta, c);
        EXPECT_EQ(t.sin_theta, s);
        // EXPECT_EQ takes 0.0 and -0.0 as equal, so the sign needs its own check.
        EXPECT_EQ(std::signbit(t.sin_theta), std::signbit(s)) << "the sign of a zero is kept";
    }
}
