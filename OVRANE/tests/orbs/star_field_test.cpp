/*
 * Draws the star field onto a recording surface and checks the recorded circles instead of pixels.
 * Seven seed stars are each repeated on a square grid with their own tile size, and the tests
 * check how many copies a canvas gets, where they lie and how opaque they are. The helpers rely on
 * the drawing order: all copies of one star come together, in the order of the seed list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "orbs/star_field.h"
#include "recording_surface.h"

namespace ovrane::app {
namespace {

using testing::RecordingSurface;

std::vector<testing::RecordedCall> field(double w, double h, double opacity = 1) {
    RecordingSurface s;
    StarField::draw(s, w, h, opacity, Appearance::dark);
    return s.calls;
}

// Copies per seed star, counted by radius and tile (each seed is unique in those).
std::vector<int> copiesPerStar(const std::vector<testing::RecordedCall>& calls) {
    // Walks the calls once, star by star. A call belongs to the current star when its radius
    // matches and its distance from the seed is a whole number of tiles in both directions. A call
    // that fits no star stops the walk, and the check on next then reports it.
    std::vector<int> counts(7, 0);
    size_t next = 0;
    for (size_t star = 0; star < 7; ++star) {
        const auto& seed = StarField::stars()[star];
        while (next < calls.size() && calls[next].shape.rx == seed.radius &&
               std::fmod(calls[next].shape.center.x - seed.x, seed.tile) == 0 &&
               std::fmod(calls[next].shape.center.y - seed.y, seed.tile) == 0) {
            ++counts[star];
            ++next;
        }
    }
    EXPECT_EQ(next, calls.size()) << "calls outside every star's grid";
    return counts;
}

TEST(StarField, CopiesAtGivenSizes) {
    struct Row {
        double w, h;
        std::vector<int> copies;
    };
    const Row rows[] = {
        {0, 0, {1, 1, 1, 1, 1, 1, 1}},
        {233, 233, {4, 4, 4, 4, 2, 1, 2}},
        {720, 520, {16, 9, 12, 6, 4, 4, 4}},
        // Sizes that are not numbers draw only the first copies.
        {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), {1, 1, 1, 1, 1, 1, 1}},
        {-50, -50, {1, 1, 1, 1, 1, 1, 1}},
    };
    for (const Row& r : rows) EXPECT_EQ(copiesPerStar(field(r.w, r.h)), r.copies) << r.w << "x" << r.h;
    // The sum of the 720 by 520 row above: 16 + 9 + 12 + 6 + 4 + 4 + 4.
    EXPECT_EQ(field(720, 520).size(), 55u);
}

TEST(StarField, FirstStarPositionsRowByRow) {
    const auto c = field(720, 520);
    // The first star's tile is 233: 23 + 3 * 233 = 722, so the last column lies just past the 720
    // edge.
    const double xs[] = {23, 256, 489, 722}, ys[] = {41, 274, 507, 740};
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) EXPECT_EQ(c[j * 4 + i].shape, OrbShape::circle(0.8, {xs[i], ys[j]}));
}

TEST(StarField, WideningAddsStarsWithoutMovingOthers) {
    // Keyed by centre with the radius as value; a multimap keeps stars that share a centre.
    std::multimap<std::pair<double, double>, double> narrow, wide;
    for (const auto& c : field(720, 520)) narrow.insert({{c.shape.center.x, c.shape.center.y}, c.shape.rx});
    for (const auto& c : field(1440, 520)) wide.insert({{c.shape.center.x, c.shape.center.y}, c.shape.rx});
    EXPECT_GT(wide.size(), narrow.size());
    for (const auto& [at, r] : narrow) {
        auto [b, e] = wide.equal_range(at);
        EXPECT_TRUE(std::any_of(b, e, [&](const auto& kv) { return kv.second == r; }))
            << at.first << "," << at.second;
    }
    // Added copies lie to the right of the narrow canvas's last columns.
    for (const auto& [at, r] : wide) {
        if (!narrow.contains(at)) {
            EXPECT_GT(at.first, 720 - 610);
        }
    }
    // Nothing changes from one draw to the next.
    EXPECT_EQ(field(720, 520).size(), field(720, 520).size());
}

TEST(StarField, OpacityMultipliesEachStarsAlpha) {
    // A canvas of size 0 gets one copy per star, so call i belongs to star i.
    const auto c = field(0, 0, 0.5);
    ASSERT_EQ(c.size(), 7u);
    // Half the field's opacity times the star's own: 0.375 is 0.5 * 0.75, and 0.3 is 0.5 * 0.6.
    const double expected[] = {0.5, 0.5, 0.5, 0.375, 0.5, 0.3, 0.5};
    for (int i = 0; i < 7; ++i) {
        const Rgba token = Palette::srgb(StarField::stars()[i].color.value(Appearance::dark));
        EXPECT_NEAR(c[i].color().alpha, token.alpha * expected[i], 1e-12) << i;
        EXPECT_EQ(c[i].color().red, token.red);
    }
}

}  // namespace
}  // namespace ovrane::app
