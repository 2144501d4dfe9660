/*
 * Loads the glyph, the hero and the star field from QML into real offscreen windows and checks
 * what they do there. Each test builds a scene from a line of QML, then either asks the glyph's
 * canvas about its frame timer and phase, or grabs the window and compares single pixels with
 * palette colours. The motion settings and the palette are process-wide objects reached through
 * instance(), so a test that changes them has to put them back for the next one. Colours are
 * compared as a sum of channel differences with a small allowance.
 */
#include <gtest/gtest.h>

#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include <memory>

#include "look/palette_object.h"
#include "orbs/orb_items.h"
#include "orbs/orb_motion_settings.h"

namespace ovrane::app {
namespace {

// One QML view in an offscreen window of its own.
struct Scene {
    // Members are destroyed in reverse order: the item goes first, then the window it is shown in,
    // then the engine that created it. Moving root above the others would turn that round.
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;

    explicit Scene(const QByteArray& qml, int w = 120, int h = 120) {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent c(&engine);
        c.setData("import QtQuick\nimport Ovrane\n" + qml, QUrl());
        // A component that fails to compile, or whose root is no QQuickItem, leaves root null.
        // ADD_FAILURE records this without leaving the constructor, so the line that uses root
        // checks it again.
        root.reset(qobject_cast<QQuickItem*>(c.create()));
        if (!root) ADD_FAILURE() << c.errorString().toStdString();
        window.resize(w, h);
        // This sets the visual parent alone; the unique_ptr still owns the item.
        if (root) root->setParentItem(window.contentItem());
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Needs a loaded root. The search goes by object name and type, and gives null when no child
    // matches both.
    OrbGlyphCanvas* glyph() { return root->findChild<OrbGlyphCanvas*>("glyphCanvas"); }
    // Takes a point in window coordinates, while the grabbed image is in device pixels. At a ratio
    // of 2, the point (60, 60) is read from image pixel (120, 120).
    QColor pixel(QPointF at) {
        const QImage image = window.grabWindow();
        return image.pixelColor((at * image.devicePixelRatio()).toPoint());
    }
};

// Puts the desktop's motion conditions back after each test.
struct MotionConditions {
    // As a destructor this also runs when a failed ASSERT leaves the test early.
    ~MotionConditions() {
        auto& s = OrbMotionSettings::instance();
        s.setReduceMotion(false);
        s.setLowPower(false);
        s.setThermal(Thermal::nominal);
    }
};

TEST(OrbGlyphItem, FrameTimerRunsOnlyWhileAnimating) {
    MotionConditions restore;
    for (OrbState state : Orb::allCases)
        for (bool animated : {false, true}) {
            const auto raw = QByteArray(Orb::raw(state).data(), qsizetype(Orb::raw(state).size()));
            Scene scene("OvraneGlyph { size: 24; orbState: \"" + raw + "\"; animated: " +
                        (animated ? "true" : "false") + " }");
            OrbGlyphCanvas* g = scene.glyph();
            ASSERT_NE(g, nullptr);
            // Both conditions are needed: a state without a cycle stays still even when animated
            // is true.
            const bool moves = animated && Orb::values(state).cycleSeconds.has_value();
            EXPECT_EQ(g->ticking(), moves) << raw.constData() << " animated " << animated;
            // Never faster than 30 frames a second.
            EXPECT_GE(g->timerInterval(), 33);
        }
}

TEST(OrbGlyphItem, DesktopConditionsAndVisibilityStopAndRestartTheClock) {
    MotionConditions restore;
    Scene scene("OvraneGlyph { size: 24; orbState: \"search\"; animated: true }");
    OrbGlyphCanvas* g = scene.glyph();
    ASSERT_TRUE(g && g->ticking());
    auto& s = OrbMotionSettings::instance();
    s.setLowPower(true);
    EXPECT_FALSE(g->ticking());
    EXPECT_EQ(g->currentPhase(), 0);
    s.setLowPower(false);
    EXPECT_TRUE(g->ticking());
    // Critical is set while serious already holds the clock, so the second round checks that it
    // stays stopped.
    for (Thermal t : {Thermal::serious, Thermal::critical}) {
        s.setThermal(t);
        EXPECT_FALSE(g->ticking());
    }
    s.setThermal(Thermal::fair);
    EXPECT_TRUE(g->ticking());
    s.setReduceMotion(true);
    EXPECT_FALSE(g->ticking());
    s.setReduceMotion(false);
    scene.root->setVisible(false);
    EXPECT_FALSE(g->ticking());
    scene.root->setVisible(true);
    EXPECT_TRUE(g->ticking());
    // A still state stops it; a moving one starts it again.
    scene.root->setProperty("orbState", "verify");
    EXPECT_FALSE(g->ticking());
    scene.root->setProperty("orbState", "answer");
    EXPECT_TRUE(g->ticking());
    // The phase comes from the clock.
    g->setClock([] { return 2.4 * 1000 + 1.2; });
    // The state is answer here, with a period of 2.4 s. The clock reads 2401.2 s: 1000 whole
    // cycles and 1.2 s more, which is half a cycle, so 180 degrees.
    EXPECT_NEAR(g->currentPhase(), 180, 1e-6);
}

TEST(OrbGlyphItem, UnknownStateTextDrawsIdle) {
    Scene scene("OvraneGlyph { orbState: \"Search\"; animated: true }");
    EXPECT_EQ(scene.glyph()->state(), OrbState::idle);
    // Idle has no period, so animated: true starts nothing.
    EXPECT_FALSE(scene.glyph()->ticking());
}

// The glyph's centre shows the body inside the core ring, or the middle level
// bar while listening; in both appearances.
TEST(OrbGlyphItem, PixelAtTheCentrePerStateAndAppearance) {
    auto& palette = PaletteObject::instance();
    const Appearance before = palette.appearance();
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        palette.setAppearance(a);
        for (OrbState state : Orb::allCases) {
            const auto raw = QByteArray(Orb::raw(state).data(), qsizetype(Orb::raw(state).size()));
            // The offset of 8 and half of 104 put the glyph's centre at (60, 60), the pixel read
            // below.
            Scene scene("OvraneGlyph { x: 8; y: 8; size: 104; orbState: \"" + raw + "\" }");
            const ColorToken& expected = state == OrbState::listen ? Palette::orbTealBright : Palette::orbFill;
            const QColor got = scene.pixel({60, 60});
            const QColor want = palette.color(expected);
            EXPECT_LE(std::abs(got.red() - want.red()) + std::abs(got.green() - want.green()) +
                          std::abs(got.blue() - want.blue()), 6)
                << raw.constData() << (a == Appearance::dark ? " dark " : " light ") << got.name().toStdString();
        }
    }
    palette.setAppearance(before);
}

TEST(OrbHeroItem, CentreShowsTheCoreGradientStart) {
    auto& palette = PaletteObject::instance();
    const Appearance before = palette.appearance();
    palette.setAppearance(Appearance::dark);
    Scene scene("OvraneOrbHero { size: 110 }", 110, 110);
    const QColor got = scene.pixel({55, 55});
    const QColor want = palette.color(Palette::orbFillRaised);
    EXPECT_LE(std::abs(got.red() - want.red()) + std::abs(got.green() - want.green()) +
                  std::abs(got.blue() - want.blue()), 9)
        << got.name().toStdString();
    palette.setAppearance(before);
}

TEST(StarFieldItem, PaintsStarsOverWhatLiesBehind) {
    // A black backdrop; star 6 (radius 1.5, amber) sits at (451, 331).
    Scene scene("Rectangle { width: 720; height: 520; color: \"black\"; StarField { anchors.fill: parent } }", 720, 520);
    EXPECT_GT(scene.pixel({451, 331}).red(), 40);
    // Exact black between the stars shows that the field paints no background of its own.
    EXPECT_EQ(scene.pixel({400, 300}), QColor(Qt::black));
}

}  // namespace
}  // namespace ovrane::app
