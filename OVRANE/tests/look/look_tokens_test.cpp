// The colour and text-style tables, as written in the design, against the
// code's tables and what QML reads through the singletons.
#include <QtCore/QMetaProperty>
#include <QtGui/QFontInfo>
#include <QtGui/QFontMetricsF>

#include <gtest/gtest.h>

#include <set>

#include "look/ovrane_fonts.h"
#include "look/palette.h"
#include "look/palette_object.h"
#include "look/type_scale.h"
#include "look/type_scale_object.h"

namespace ovrane::app {
namespace {

// One row of the colour table. Values are packed 0xAARRGGBB, so 0x2E6EE7E0 has alpha 0x2E (46 of
// 255) and 0x00000000 is fully transparent. The name serves twice: it is compared with the token's
// name and used to read the QML property.
struct ExpectedColor {
    const char* name;
    uint32_t light;
    uint32_t dark;
    const char* sameAs;  // the token whose values it shares, or nullptr
};

// The design's table, copied by hand so that a slip in either copy shows.
const ExpectedColor expectedColors[] = {
    {"canvas", 0xFFF4F7F6, 0xFF070B0D, nullptr},
    {"panel", 0xFFEAF0EF, 0xFF0B1214, nullptr},
    {"surface", 0xFFFFFFFF, 0xFF17262B, nullptr},
    {"surfaceAlt", 0xFFF7FAF9, 0xFF1D2F35, nullptr},
    {"bubble", 0xFFE4ECEA, 0xFF1D2F35, nullptr},
    {"well", 0xFFF2F6F5, 0xFF0C1316, nullptr},
    {"border", 0xFFD9E3E1, 0xFF2A3D43, nullptr},
    {"textTertiary", 0xFF708581, 0xFF5F8287, nullptr},
    {"textPrimary", 0xFF0B1615, 0xFFE6F2F1, nullptr},
    {"textSecondary", 0xFF4E6462, 0xFF9AB2B0, nullptr},
    {"gutter", 0xFF4E6462, 0xFF7F9896, nullptr},
    {"accent", 0xFF0A716D, 0xFF6EE7E0, nullptr},
    {"accentStrong", 0xFF075955, 0xFFA5F3EE, nullptr},
    {"accentSoft", 0xFFE1F4F2, 0xFF0F2E30, nullptr},
    {"onAccent", 0xFFFFFFFF, 0xFF04211F, nullptr},
    {"amber", 0xFF8A5D0B, 0xFFE7C07A, nullptr},
    {"amberSoft", 0xFFF7EEDB, 0xFF2A2214, nullptr},
    {"red", 0xFFB3261E, 0xFFFF8B9D, nullptr},
    {"redSoft", 0xFFFDECEC, 0xFF3A1820, nullptr},
    {"statusAccent", 0xFF0A716D, 0xFF6EE7E0, "accent"},
    {"codeAccent", 0xFF075955, 0xFFA5F3EE, "accentStrong"},
    {"orbInk", 0xFF0B1615, 0xFFE6F2F1, "textPrimary"},
    {"orbAmber", 0xFF8A5D0B, 0xFFE7C07A, "amber"},
    {"orbTeal", 0xFF0A716D, 0xFF6EE7E0, "accent"},
    {"orbTealBright", 0xFF075955, 0xFFA5F3EE, "accentStrong"},
    {"orbWarm", 0xFF8A5D0B, 0xFFE7C07A, "amber"},
    {"orbFill", 0xFFFFFFFF, 0xFF0C1F22, nullptr},
    {"orbFillRaised", 0xFFFFFFFF, 0xFF123532, nullptr},
    {"orbShade", 0xFFFFFFFF, 0xFF060D0F, nullptr},
    {"orbGlow", 0x00000000, 0x2E6EE7E0, nullptr},
};

TEST(LookPalette, EveryTokenHasTheDesignValuesInBothAppearancesInOrder) {
    // This has to stop the test on a mismatch: the loop takes its index from Palette::all and uses
    // it in expectedColors, so a longer palette would read past the end.
    ASSERT_EQ(Palette::all.size(), std::size(expectedColors));
    for (size_t i = 0; i < Palette::all.size(); ++i) {
        const ColorToken& t = Palette::all[i];
        const ExpectedColor& e = expectedColors[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(t.name, e.name);
        EXPECT_EQ(t.value(Appearance::light), e.light);
        EXPECT_EQ(t.value(Appearance::dark), e.dark);
        // An appearance that is neither resolves to the light value.
        EXPECT_EQ(t.value(std::optional<Appearance>()), e.light);
        // A token that shares another's values is compared with that token as looked up by name,
        // not just with its own row. For example, statusAccent must equal accent in both fields,
        // so changing only one of the two fails here.
        if (e.sameAs) {
            auto base = Palette::named(e.sameAs);
            ASSERT_TRUE(base);
            EXPECT_EQ(t.light, base->light);
            EXPECT_EQ(t.dark, base->dark);
        }
    }
    // Repeated names collapse in the set, so its size falls below the table's when two tokens
    // share one.
    std::set<std::string_view> names;
    for (const auto& t : Palette::all) names.insert(t.name);
    EXPECT_EQ(names.size(), Palette::all.size()) << "token names must be distinct";
    // Lookup by name is case-sensitive: "accent" is a token, "Accent" is not.
    EXPECT_FALSE(Palette::named("Accent"));
}

// The packed value leads with alpha while Rgba lists it last: 0x80FF0000 becomes red 1, green 0,
// blue 0, alpha 128/255. The comparison has no tolerance, so each channel must come out as its
// byte divided by 255.
TEST(LookPalette, SrgbKeepsEveryByteExactly) {
    struct Case { uint32_t v; Rgba rgba; };
    const Case cases[] = {
        {0x00000000, {0, 0, 0, 0}},
        {0xFFFFFFFF, {1, 1, 1, 1}},
        {0x2E6EE7E0, {0x6E / 255.0, 0xE7 / 255.0, 0xE0 / 255.0, 0x2E / 255.0}},
        {0xFF0A716D, {0x0A / 255.0, 0x71 / 255.0, 0x6D / 255.0, 1}},
        {0x80FF0000, {1, 0, 0, 128 / 255.0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Palette::srgb(c.v), c.rgba) << std::hex << c.v;
        // The trip through QColor must bring back the same 32 bits, alpha included. QColor's
        // constructor from a packed value ignores alpha, which would turn 0x2E6EE7E0 into
        // 0xFF6EE7E0 and fail here.
        const QColor q = toQColor(c.v);
        EXPECT_EQ(q.rgba(), c.v) << std::hex << c.v;
        // Checked separately because rgba() also answers for colours held in another spec, so
        // equal bytes alone do not prove this one.
        EXPECT_EQ(q.spec(), QColor::Rgb);
    }
}

// What a view reads: each QML property of the palette object, for both appearances.
TEST(LookPalette, QmlPropertiesResolveForTheAppearanceInForce) {
    // The palette object is one shared instance, so the test remembers its appearance and puts it
    // back at the end for the tests that follow.
    PaletteObject& p = PaletteObject::instance();
    const Appearance before = p.appearance();
    int notified = 0;
    auto c = QObject::connect(&p, &PaletteObject::appearanceChanged, [&] { ++notified; });
    // Light, dark, light makes the object switch in both directions whatever it started with, and
    // leaves it light for the unchanged case below.
    for (Appearance a : {Appearance::light, Appearance::dark, Appearance::light}) {
        p.setAppearance(a);
        for (const ExpectedColor& e : expectedColors) {
            SCOPED_TRACE(e.name);
            const QVariant v = p.property(e.name);
            // QObject::property gives an invalid variant for a name it does not know, so a missing
            // property is reported as such and not as a wrong colour.
            ASSERT_TRUE(v.isValid());
            EXPECT_EQ(v.value<QColor>().rgba(), a == Appearance::dark ? e.dark : e.light);
        }
        EXPECT_EQ(p.dark(), a == Appearance::dark);
    }
    // The count depends on the starting appearance: two changes when it began light, three when it
    // began dark. Only the difference after this point is therefore tested.
    const int afterSwitches = notified;
    p.setAppearance(Appearance::light);  // unchanged: nobody is told
    EXPECT_EQ(notified, afterSwitches);
    // Every colour property is a token of the table (none added on the side).
    int colorProperties = 0;
    // Starting at the offset of PaletteTokens skips what QObject brings, while the upper bound
    // still takes in properties added by derived classes. Other property types are passed over.
    for (int i = PaletteTokens::staticMetaObject.propertyOffset(); i < p.metaObject()->propertyCount(); ++i)
        if (p.metaObject()->property(i).metaType() == QMetaType::fromType<QColor>()) ++colorProperties;
    // The loop above found a property for each of the 30 rows, so an equal count leaves no room
    // for an extra colour.
    EXPECT_EQ(size_t(colorProperties), std::size(expectedColors));
    // The lambda writes to a local counter but the palette object outlives this test, so the
    // connection must be cut before returning.
    QObject::disconnect(c);
    p.setAppearance(before);
}

TEST(LookPalette, FixedPaletteHoldsItsAppearanceWhateverTheTheme) {
    PaletteObject& app = PaletteObject::instance();
    const Appearance before = app.appearance();
    FixedPalette night;
    EXPECT_EQ(night.appearanceName(), QStringLiteral("light"));
    night.setAppearanceName(QStringLiteral("dark"));
    night.setAppearanceName(QStringLiteral("dusk"));  // unknown: kept
    int notified = 0;
    // Connected only after the appearance was chosen, so the count covers just what the
    // application's switches cause. No disconnect is needed, as the connection ends with the local
    // sender.
    QObject::connect(&night, &PaletteTokens::appearanceChanged, [&] { ++notified; });
    for (Appearance a : {Appearance::light, Appearance::dark, Appearance::light}) {
        app.setAppearance(a);
        for (const ExpectedColor& e : expectedColors) {
            SCOPED_TRACE(e.name);
            EXPECT_EQ(night.property(e.name).value<QColor>().rgba(), e.dark);
        }
    }
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(night.appearanceName(), QStringLiteral("dark"));
    app.setAppearance(before);
}

// One row of the text-style table. The line spacing is what remains of the line height after the
// size: display has 36.4 - 28 = 8.4.
struct ExpectedStyle {
    const char* name;
    double size, lineHeight, lineSpacing;
    FontWeight weight;
    bool monospaced;
};

const ExpectedStyle expectedStyles[] = {
    {"display", 28, 36.4, 8.4, FontWeight::bold, false},
    {"slogan", 28, 42, 14, FontWeight::regular, false},
    {"title", 22, 29.7, 7.7, FontWeight::bold, false},
    {"title2", 20, 28, 8, FontWeight::bold, false},
    {"bodyLarge", 16, 26.4, 10.4, FontWeight::regular, false},
    {"button", 15, 18, 3, FontWeight::semibold, false},
    {"body", 15, 22.5, 7.5, FontWeight::regular, false},
    {"bodyStrong", 15, 22.5, 7.5, FontWeight::semibold, false},
    {"callout", 14, 19.6, 5.6, FontWeight::regular, false},
    {"calloutStrong", 14, 19.6, 5.6, FontWeight::semibold, false},
    {"subheadline", 14, 18.2, 4.2, FontWeight::regular, false},
    {"footnote", 13, 18.2, 5.2, FontWeight::regular, false},
    {"footnoteStrong", 13, 18.2, 5.2, FontWeight::semibold, false},
    {"footnoteBold", 13, 18.2, 5.2, FontWeight::bold, false},
    {"sectionLabel", 12, 15.6, 3.6, FontWeight::bold, false},
    {"code", 14, 21, 7, FontWeight::regular, true},
    {"codeSmall", 13, 19.5, 6.5, FontWeight::regular, true},
};

TEST(LookTypeScale, EveryStyleHasTheDesignValuesInOrder) {
    ASSERT_EQ(TypeScale::all.size(), std::size(expectedStyles));
    // Calls the singleton's factory directly, without a QML engine, so the test owns the object
    // and deletes it after the loop.
    TypeScaleObject* qml = TypeScaleObject::create(nullptr, nullptr);
    for (size_t i = 0; i < TypeScale::all.size(); ++i) {
        const TextStyle& s = TypeScale::all[i];
        const ExpectedStyle& e = expectedStyles[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(s.name, e.name);
        EXPECT_EQ(s.size, e.size);
        EXPECT_EQ(s.lineHeight, e.lineHeight);
        // Spacing is a computed difference, and 36.4 - 28 in binary floating point need not equal
        // the literal 8.4. Size and line height are plain table values and are compared exactly.
        EXPECT_NEAR(s.lineSpacing(), e.lineSpacing, 1e-9);
        EXPECT_EQ(s.weight, e.weight);
        // The expected table has no tracking column: a style with tracking other than 0 needs one
        // added.
        EXPECT_EQ(s.tracking, 0);
        EXPECT_EQ(s.monospaced, e.monospaced);
        // The QML singleton hands out the same style under the same name.
        const auto v = qml->property(e.name).value<TextStyleValue>();
        EXPECT_EQ(v.name(), QString::fromLatin1(e.name));
        EXPECT_EQ(v.size(), e.size);
        EXPECT_EQ(v.lineHeight(), e.lineHeight);
    }
    delete qml;
}

// A line height below the size is clamped: 12 - 15 would be -3 and must give 0. The second style
// is the boundary, where the difference is exactly 0.
TEST(LookTypeScale, LineSpacingIsNeverNegative) {
    const TextStyle tight{"tight", 15, 12, FontWeight::regular};
    EXPECT_EQ(tight.lineSpacing(), 0);
    const TextStyle even{"even", 15, 15, FontWeight::regular};
    EXPECT_EQ(even.lineSpacing(), 0);
}

// Code styles use the code font, the others the application
// family, at the style's size in pixels and with its weight.
TEST(LookTypeScale, FontsFollowTheStyle) {
    for (const TextStyle& s : TypeScale::all) {
        SCOPED_TRACE(std::string(s.name));
        const QFont f = fontFor(s);
        // Pixel sizes are whole numbers, as are all sizes in the table. A fractional size would be
        // truncated here.
        EXPECT_EQ(f.pixelSize(), int(s.size));
        EXPECT_EQ(f.letterSpacing(), s.tracking);
        // QFont only holds the request, while QFontInfo describes the font actually matched, so a
        // silent substitution shows up in the checks below.
        const QFontInfo info(f);
        if (s.monospaced) {
            // The program's code font, Latin in one column width (its Hangul
            // takes two, which fontconfig and Qt call "dual", not fixed, pitch).
            EXPECT_EQ(info.family(), QLatin1String(OvraneFonts::codeFamily));
            const QFontMetricsF metrics(f);
            // A narrow "i" and a wide "W" would differ from "M" in a proportional face, so equal
            // advances show a single Latin column width.
            for (const char* text : {"i", "W", "#", "_", "0"})
                EXPECT_EQ(metrics.horizontalAdvance(QLatin1String(text)), metrics.horizontalAdvance(QLatin1Char('M'))) << text;
            EXPECT_EQ(info.weight(), int(s.weight));
        } else {
            EXPECT_EQ(info.family(), QStringLiteral("Pretendard Variable"));
            EXPECT_FALSE(info.fixedPitch());
            // The weight's own face of the variable font, not an emboldened regular.
            ASSERT_TRUE(OvraneFonts::hasWeightFaces());
            // Any weight other than bold or semibold is expected to be the Regular face, so a
            // style with a new weight needs its own case here.
            const char* face = s.weight == FontWeight::bold ? "Bold" : s.weight == FontWeight::semibold ? "SemiBold" : "Regular";
            EXPECT_EQ(info.styleName(), QString::fromLatin1(face));
        }
    }
}

}  // namespace
}  // namespace ovrane::app
