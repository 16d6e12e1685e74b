/*
 * Pins the numeric behaviour of the rotation functions down to the last bit, because positions
 * leave the program as text. The early tests feed hand-picked facings and compare with fixed
 * results, exactly where the arithmetic is exact and within a tolerance where rounding is allowed.
 * The last test chains a step, a turn and an angle calculation over many facings and compares the
 * printed result with Python's. Facings are degrees with 0 along +y and 90 along +x.
 */
#include "state/rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "state/text.h"
#include "support/command.h"

namespace {

TEST(Rotation, MoveStepsAlongTheFacing) {
    auto [x0, y0] = rotation::move(0, 0, 0);
    EXPECT_EQ(x0, 0.0);
    EXPECT_EQ(y0, 1.0);
    auto [x1, y1] = rotation::move(0, 0, 90);
    EXPECT_EQ(x1, 1.0);
    // The double nearest to a quarter turn is not exactly pi/2, so its cosine leaves this
    // remainder. Rounding it to 0 would change the text sent on.
    EXPECT_EQ(text::number(y1), "6.123233995736766e-17");  // not 0
    auto [x2, y2] = rotation::move(0, 0, 90, 3);
    EXPECT_EQ(x2, 3.0);
    EXPECT_EQ(text::number(y2), "1.8369701987210297e-16");
    // Facing 180 points down the y axis, so a step of -2 moves up it: 20 + (-2)(-1) = 22.
    auto [x3, y3] = rotation::move(10, 20, 180, -2);  // backwards
    EXPECT_NEAR(x3, 10.0, 1e-12);
    EXPECT_EQ(y3, 22.0);
    auto [x4, y4] = rotation::move(5, 5, 45);
    EXPECT_DOUBLE_EQ(x4, 5 + std::sqrt(0.5));
    EXPECT_DOUBLE_EQ(y4, 5 + std::sqrt(0.5));
}

TEST(Rotation, RotateMatrix) {
    auto [a, b] = rotation::rotate_matrix(1, 0, 90);
    EXPECT_NEAR(a, 0.0, 1e-15);
    EXPECT_EQ(b, 1.0);
    // A half turn is exact...
    auto [c, d] = rotation::rotate_matrix(1, 2, 180, 1, 1);
    EXPECT_EQ(c, 1.0);
    EXPECT_EQ(d, 0.0);
    auto [c2, d2] = rotation::rotate_matrix(3, 4, M_PI, 0, 0, "RADIANS");
    EXPECT_EQ(c2, -3.0);
    EXPECT_EQ(d2, -4.0);
    // ... a turn by -180 degrees is not, and is off by about 1e-16.
    auto [e, f] = rotation::rotate_matrix(1, 2, -180, 1, 1);
    // Only +pi takes the exact negation. Here sin(-pi) leaves about 1.22e-16, which added to the
    // centre's 1 rounds up to the next double above 1.
    EXPECT_FALSE(e == 1.0 && f == 0.0);
    EXPECT_NEAR(e, 1.0, 1e-15);
    EXPECT_NEAR(f, 0.0, 1e-15);
    // Any units other than "DEGREES" are radians.
    auto [g, h] = rotation::rotate_matrix(1, 0, M_PI / 2, 0, 0, "degrees");
    EXPECT_NEAR(g, 0.0, 1e-15);
    EXPECT_NEAR(h, 1.0, 1e-15);
    // The player's frame: a point east of a player facing north lies to the right (x), none ahead.
    auto [px, py] = rotation::rotate_matrix(15, 10, 0, 10, 10);
    EXPECT_EQ(px - 10, 5.0);
    EXPECT_EQ(py - 10, 0.0);
}

TEST(Rotation, CompassWordsWithTiesToTheSmallerFacing) {
    // A facing halfway between two words takes the smaller one: 22.5 stays north, and 337.5 stays
    // northwest. Others wrap first, so 370.5 counts as 10.5 and -90 as 270. Adding 360 to -1e-20
    // rounds to 360 itself, which must still give north.
    const std::pair<double, const char*> cases[] = {
        {0, "north"},        {22.5, "north"},      {22.6, "northeast"}, {67.5, "northeast"},
        {67.6, "east"},      {90, "east"},         {135, "southeast"},  {180, "south"},
        {202.5, "south"},    {225, "southwest"},   {270, "west"},       {292.5, "west"},
        {315, "northwest"},  {337.5, "northwest"}, {337.6, "north"},    {350, "north"},
        {-10, "north"},      {-90, "west"},        {370.5, "north"},    {405, "northeast"},
        {-0.0, "north"},     {720, "north"},       {-1e-20, "north"},   {std::nan(""), "north"},
    };
    for (const auto& [facing, word] : cases) EXPECT_EQ(rotation::get_dir(facing), word) << facing;
}

TEST(Rotation, SnapToCompassFacings) {
    struct Case {
        double facing;
        const char* direction;
        int want;
    };
    // "right" and "left" move strictly past a facing already on a multiple of 45, so 45 gives 90
    // or 0, and the result wraps: 315 to the right is 0. Any other word, "Right" included, picks
    // the nearest multiple with ties downwards and does not wrap, hence 360 for 350.
    const Case cases[] = {
        {315, "right", 0},   {350, "right", 0},  {0, "left", 315},    {10, "left", 0},
        {45, "right", 90},   {45, "left", 0},    {44.9, "right", 45}, {45.1, "left", 45},
        {0, "right", 45},    {360, "left", 315}, {-45, "right", 0},   {-45, "left", 270},
        {350, "nearest", 360}, {22.5, "", 0},    {22.6, "x", 45},     {180, "Right", 180},
        {400, "right", 45},  {270, "left", 225},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rotation::snap_to_closest_angle(c.facing, c.direction), c.want) << c.facing << " " << c.direction;
}

TEST(Rotation, CalculateRotation) {
    // The first result is a mathematical angle, anticlockwise from +x, not a compass facing. The
    // second is the angle of the fifth argument over the flat distance.
    auto [rx, ry] = rotation::calculate_rotation(0, 0, -1, 0, 0);
    EXPECT_EQ(rx, 180.0);
    EXPECT_EQ(ry, 0.0);
    // With both points equal the distance is 0: atan2(0, 0) gives 0 and atan2(5, 0) gives 90, with
    // no division to fail.
    auto [sx, sy] = rotation::calculate_rotation(2, 2, 2, 2, 5);
    EXPECT_EQ(sx, 0.0);
    EXPECT_EQ(sy, 90.0);
    auto [tx, ty] = rotation::calculate_rotation(0, 0, 0, 3, 3);
    EXPECT_EQ(tx, 90.0);
    EXPECT_DOUBLE_EQ(ty, 45.0);
    auto [ux, uy] = rotation::calculate_rotation(1, 1, 0, 0, -1);
    EXPECT_DOUBLE_EQ(ux, -135.0);
    EXPECT_LT(uy, 0.0);
}

TEST(Rotation, DirectionsTable) {
    ASSERT_EQ(rotation::directions.size(), 9u);
    EXPECT_EQ(rotation::directions.front().facing, 0);
    EXPECT_STREQ(rotation::directions.back().word, "north");
    EXPECT_EQ(rotation::directions.back().facing, 360);
    // The ninth entry repeats north at 360, so a facing such as 337.6 finds its nearest entry
    // without wrapping.
    for (size_t i = 0; i < rotation::directions.size(); ++i) EXPECT_EQ(rotation::directions[i].facing, int(45 * i));
}

// The step of the game and its printed form must match, bit for bit, what the system's Python
// computes with math.radians, math.sin and math.cos and prints with repr: positions travel as
// text to other clients.
TEST(Rotation, StepsAndTheirTextMatchPython) {
    std::string ours;
    const double extra[] = {0.5, 12.25, 359.9, -30, 720.5, 1e-3};
    auto add = [&](double f) {
        auto [x, y] = rotation::move(1.5, -2, f, 1);
        auto [a, b] = rotation::rotate_matrix(3, 4, f, 1, 2);
        auto [r, e] = rotation::calculate_rotation(0, 0, x, y, f);
        ours += text::number(x) + " " + text::number(y) + " " + text::number(a) + " " + text::number(b) + " " +
                text::number(r) + " " + text::number(e) + "\n";
    };
    // The facings must run in the same order as the script's list, since the outputs are compared
    // as one text of 366 lines.
    for (int f = 0; f < 360; ++f) add(f);
    for (double f : extra) add(f);

    // The script is passed to the shell inside single quotes, so it must not contain one itself.
    std::string script =
        "import math\n"
        "def rot(x, y, angle, xs, ys):\n"
        "    x -= xs; y -= ys\n"
        "    angle = math.radians(angle)\n"
        "    if angle == math.pi: xr, yr = -x, -y\n"
        "    else:\n"
        "        xr = x * math.cos(angle) - y * math.sin(angle)\n"
        "        yr = x * math.sin(angle) + y * math.cos(angle)\n"
        "    return xr + xs, yr + ys\n"
        "for f in list(range(360)) + [0.5, 12.25, 359.9, -30, 720.5, 1e-3]:\n"
        "    r = math.radians(f)\n"
        "    x, y = 1.5 + math.sin(r) * 1, -2 + math.cos(r) * 1\n"
        "    a, b = rot(3.0, 4.0, f, 1.0, 2.0)\n"
        "    rx = math.degrees(math.atan2(y, x))\n"
        "    ry = math.degrees(math.atan2(f, math.sqrt(x ** 2 + y ** 2)))\n"
        "    print(repr(x), repr(y), repr(a), repr(b), repr(rx), repr(ry))\n";
    std::string cmd = "python3 -c '" + script + "'";
    const auto run = test_support::run_command(cmd);
    ASSERT_EQ(run.status, 0);
    const std::string& theirs = run.out;
    EXPECT_EQ(ours, theirs);
}

}  // namespace
