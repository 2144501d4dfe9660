// The settings and licences windows, drawn in the platform's controls: every
// text in the application's faces (Pretendard for Latin and Korean alike, the
// code font for paths and licence texts), and the licences list readable on
// its chosen row in both themes, measured from the drawn pixels (WCAG's 4.5:1
// for text) with a divider that shows.
#include "core/app_settings.h"
#include "look/ovrane_fonts.h"
#include "look/palette.h"
#include "look/theme_controller.h"
#include "test_support.h"

#include <QtGui/QGlyphRun>
#include <QtGui/QRawFont>
#include <QtGui/QTextDocument>
#include <QtGui/QTextLayout>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>

namespace ovrane::app {
namespace {

// One of the windows' views in a shown window of its own.
class PlatformWindow : public ::testing::Test {
protected:
    ovrane::testing::TempDir dir;
    ovrane::testing::ScopedEnv data{"OVRANE_DATA_DIR", (dir.path() / "data").string()};
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QObject> created;

    QQuickItem* show(const QByteArray& view, QVariantMap properties = {}) {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        window.resize(900, 640);
        QQmlComponent component(&engine);
        component.setData("import Ovrane\n" + view + " { anchors.fill: parent }", QUrl());
        created.reset(component.beginCreate(engine.rootContext()));
        if (!created) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        auto* item = qobject_cast<QQuickItem*>(created.get());
        for (auto it = properties.begin(); it != properties.end(); ++it) item->setProperty(it.key().toUtf8(), *it);
        item->setParentItem(window.contentItem());
        component.completeCreate();
        window.show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.isExposed(); }, 5000));
        return item;
    }
};

// The faces the glyphs of `text` come from.
QStringList familiesOf(const QFont& font, const QString& text) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    QStringList families;
    for (const QGlyphRun& run : layout.glyphRuns()) families << run.rawFont().familyName();
    return families;
}

// Every shown text under `root` is set in the application's faces, and no
// bold text asks for a weight the variable font would embolden a second time.
int expectApplicationFaces(QQuickItem* root) {
    const QStringList allowed{QLatin1String(OvraneFonts::family), OvraneFonts::codeFamilyInUse(),
                              QLatin1String(OvraneFonts::emojiFamily)};
    int checked = 0;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (!item->isVisible()) return;
        const QMetaObject* meta = item->metaObject();
        if (meta->indexOfProperty("font") >= 0 && meta->indexOfProperty("text") >= 0) {
            QString text = item->property("text").toString();
            if (text.contains(u'<')) {
                QTextDocument html;
                html.setHtml(text);
                text = html.toPlainText();
            }
            if (!text.trimmed().isEmpty()) {
                ++checked;
                const QFont font = item->property("font").value<QFont>();
                for (const QString& family : familiesOf(font, text.left(2000)))
                    EXPECT_TRUE(allowed.contains(family)) << family.toStdString() << " in \"" << text.left(60).toStdString() << '"';
                if (font.family() == QLatin1String(OvraneFonts::family)) {
                    EXPECT_TRUE(font.weight() < QFont::Bold || !font.styleName().isEmpty()) << text.toStdString();
                }
            }
        }
        for (QQuickItem* child : item->childItems()) walk(child);
    };
    walk(root);
    return checked;
}

TEST_F(PlatformWindow, SettingsTextsInTheApplicationFaces) {
    AppSettings settings(QString::fromStdString((dir.path() / "settings.conf").string()));
    settings.setModelFolder(QStringLiteral("/chosen/model 모델"));
    QQuickItem* view = show("SettingsView", {{"settings", QVariant::fromValue(&settings)}});
    ASSERT_TRUE(view);
    EXPECT_GT(expectApplicationFaces(view), 30);
}

TEST_F(PlatformWindow, LicencesTextsInTheApplicationFaces) {
    QQuickItem* view = show("LicensesView");
    ASSERT_TRUE(view);
    EXPECT_GT(expectApplicationFaces(view), 20);
}

double luminance(QRgb rgb) {
    auto channel = [](int v) {
        const double c = v / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

double contrast(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The most common colour of an area: its ground.
QRgb ground(const QImage& picture, const QRect& area) {
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) ++counts[picture.pixel(x, y) | 0xFF000000u];
    return std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
}

// The contrast of the text in `area` with `back`: its pixel that stands out most.
double textContrast(const QImage& picture, const QRect& area, QRgb back) {
    double best = 1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) best = std::max(best, contrast(picture.pixel(x, y), back));
    return best;
}

QRect sceneRect(QQuickItem* item) { return item->mapRectToScene(item->boundingRect()).toAlignedRect(); }

QList<QQuickItem*> itemsNamed(QQuickItem* root, const QString& name) {
    QList<QQuickItem*> out;
    if (root->objectName() == name) out << root;
    for (QQuickItem* child : root->childItems()) out << itemsNamed(child, name);
    return out;
}

TEST_F(PlatformWindow, LicenceRowsAndDividerReadInBothThemes) {
    for (OvraneTheme theme : {OvraneTheme::dawn, OvraneTheme::night}) {
        SCOPED_TRACE(std::string(theme.raw()));
        ThemeController::instance().setTheme(theme);
        const Appearance a = theme == OvraneTheme::night ? Appearance::dark : Appearance::light;
        // The licences window's own ground (SecondaryWindow).
        window.setColor(QColor::fromRgba(Palette::canvas.value(a)));
        QQuickItem* view = show("LicensesView");
        ASSERT_TRUE(view);
        QImage picture;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            picture = window.grabWindow();
            return !picture.isNull();
        }, 5000));

        int chosen = 0, others = 0;
        for (QQuickItem* row : itemsNamed(view, QStringLiteral("licenceRow"))) {
            if (!row->isVisible()) continue;
            const bool highlighted = row->property("highlighted").toBool();
            if (!highlighted && others >= 3) continue;
            (highlighted ? chosen : others)++;
            const QRgb back = ground(picture, sceneRect(row));
            if (highlighted) {
                EXPECT_EQ(back, Palette::accentSoft.value(a));
            }
            for (const char* line : {"recordName", "recordSubtitle"}) {
                const QList<QQuickItem*> label = itemsNamed(row, QLatin1String(line));
                ASSERT_EQ(label.size(), 1);
                EXPECT_GE(textContrast(picture, sceneRect(label[0]), back), 4.5)
                    << line << " of " << label[0]->property("text").toString().toStdString()
                    << (highlighted ? " (chosen)" : "");
            }
        }
        EXPECT_EQ(chosen, 1);
        EXPECT_EQ(others, 3);

        // The divider above the licence text: the border colour, apart from the ground.
        const QList<QQuickItem*> divider = itemsNamed(view, QStringLiteral("licenceDivider"));
        ASSERT_EQ(divider.size(), 1);
        const QRect line = sceneRect(divider[0]);
        const QRgb drawn = picture.pixel(line.center()) | 0xFF000000u;
        EXPECT_EQ(drawn, Palette::border.value(a));
        EXPECT_GE(contrast(drawn, picture.pixel(line.center().x(), line.top() - 3)), 1.2);
        created.reset();
    }
    ThemeController::instance().setTheme(OvraneTheme::system);
}

// Whether `item` shows that it has the keyboard: a focus ring of the
// application's that follows it (its own, or one beside it) is shown.
bool showsFocus(QQuickItem* root, QQuickItem* item) {
    for (QQuickItem* ring : itemsNamed(root, QStringLiteral("focusRing")))
        if (ring->isVisible() && ring->property("control").value<QQuickItem*>() == item) return true;
    return false;
}

// Tab from the top walks once round each window: every control with the
// keyboard lies inside the visible part of the pane it scrolls in (Tab
// scrolls it there) and inside the window, and shows its focus ring.
TEST_F(PlatformWindow, TabWalkKeepsEachFocusedControlInSightAndShowsFocus) {
    AppSettings settings(QString::fromStdString((dir.path() / "settings.conf").string()));
    struct Case {
        QByteArray view;
        QSize size;
        int least;  // controls at the least
    };
    for (const Case& c : {Case{"SettingsView", {640, 480}, 8}, Case{"LicensesView", {900, 640}, 15}}) {
        SCOPED_TRACE(c.view.toStdString());
        QVariantMap properties;
        if (c.view == "SettingsView") properties.insert(QStringLiteral("settings"), QVariant::fromValue(&settings));
        QQuickItem* view = show(c.view, properties);
        ASSERT_TRUE(view);
        window.resize(c.size);
        window.requestActivate();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.isActive(); }, 5000));
        QList<QQuickItem*> seen;
        for (int step = 0; step < 150; ++step) {
            QTest::keyClick(&window, Qt::Key_Tab);
            QQuickItem* item = window.activeFocusItem();
            ASSERT_TRUE(item) << "after " << step << " tabs";
            if (seen.contains(item)) break;
            seen << item;
            const QString name = QString::fromLatin1(item->metaObject()->className()) + u' ' + item->objectName() + u' ' +
                                 item->property("text").toString();
            SCOPED_TRACE(name.toStdString());
            const QRectF r = item->mapRectToScene(item->boundingRect());
            EXPECT_TRUE(QRectF(QPointF(0, 0), QSizeF(window.size())).contains(r))
                << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
            for (QQuickItem* p = item->parentItem(); p; p = p->parentItem()) {
                if (p->metaObject()->indexOfProperty("flicking") < 0) continue;
                const QRectF pane = p->mapRectToScene(p->boundingRect());
                EXPECT_GE(r.top(), pane.top() - 0.5) << "above the visible part of its pane";
                EXPECT_LE(r.bottom(), pane.bottom() + 0.5) << "below the visible part of its pane";
            }
            EXPECT_TRUE(showsFocus(view, item)) << "no focus shown";
        }
        QStringList names;
        for (QQuickItem* item : seen) names << item->objectName() + u'/' + item->property("text").toString();
        EXPECT_GE(seen.size(), c.least) << names.join(QStringLiteral(", ")).toStdString();
        created.reset();
    }
}

// The licences window from the keyboard alone: Tab reaches a record, Space
// chooses it, Down moves to the next one and chooses it, Page Down pages
// through the chosen text; Tab on to the text, where the arrows, Space and
// the page keys scroll it, and Home goes back to its top.
TEST_F(PlatformWindow, LicencesFromTheKeyboard) {
    QQuickItem* view = show("LicensesView");
    ASSERT_TRUE(view);
    window.resize(900, 640);
    window.requestActivate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isActive(); }, 5000));
    QObject* licences = created->findChild<QObject*>(QStringLiteral("licences"));
    ASSERT_TRUE(licences);
    const QList<QQuickItem*> panes = itemsNamed(view, QStringLiteral("licenceDetailScroll"));
    ASSERT_EQ(panes.size(), 1);
    auto* text = panes[0]->property("contentItem").value<QQuickItem*>();
    ASSERT_TRUE(text);
    auto y = [&] { return text->property("contentY").toReal(); };
    auto selection = [&] { return licences->property("selection").toString(); };

    QTest::keyClick(&window, Qt::Key_Tab);
    QQuickItem* first = window.activeFocusItem();
    ASSERT_TRUE(first && first->objectName() == QLatin1String("licenceRow"));
    QTest::keyClick(&window, Qt::Key_Space);
    const QString chosen = selection();
    EXPECT_FALSE(chosen.isEmpty());
    EXPECT_TRUE(first->property("highlighted").toBool());
    QTest::keyClick(&window, Qt::Key_Down);
    QQuickItem* second = window.activeFocusItem();
    ASSERT_TRUE(second && second != first && second->objectName() == QLatin1String("licenceRow"));
    EXPECT_NE(selection(), chosen) << "Down chooses the next record";
    EXPECT_TRUE(second->property("highlighted").toBool());
    QTest::keyClick(&window, Qt::Key_Up);
    EXPECT_EQ(window.activeFocusItem(), first);
    EXPECT_EQ(selection(), chosen);
    // A long licence text to page through.
    QTest::qWait(50);
    ASSERT_GT(text->property("contentHeight").toReal(), text->height() * 2) << "the first record's text is short";
    QTest::keyClick(&window, Qt::Key_PageDown);
    EXPECT_GT(y(), 100) << "Page Down on a record pages its text";
    QTest::keyClick(&window, Qt::Key_PageUp);
    EXPECT_EQ(y(), 0);

    // On to the text pane.
    for (int i = 0; i < 60 && window.activeFocusItem() != panes[0]; ++i) QTest::keyClick(&window, Qt::Key_Tab);
    ASSERT_EQ(window.activeFocusItem(), panes[0]);
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int direction;  // +1 down, -1 up
    };
    for (const Step& step : {Step{Qt::Key_Down, Qt::NoModifier, 1}, Step{Qt::Key_PageDown, Qt::NoModifier, 1},
                             Step{Qt::Key_Space, Qt::NoModifier, 1}, Step{Qt::Key_Up, Qt::NoModifier, -1},
                             Step{Qt::Key_Space, Qt::ShiftModifier, -1}, Step{Qt::Key_End, Qt::NoModifier, 1},
                             Step{Qt::Key_PageUp, Qt::NoModifier, -1}}) {
        const qreal before = y();
        QTest::keyClick(&window, step.key, step.modifiers);
        EXPECT_EQ(y() > before, step.direction > 0) << QKeySequence(step.key | step.modifiers).toString().toStdString();
        EXPECT_EQ(y() < before, step.direction < 0) << QKeySequence(step.key | step.modifiers).toString().toStdString();
    }
    QTest::keyClick(&window, Qt::Key_Home);
    EXPECT_EQ(y(), 0);
}

// The settings window in the theme's colours: the theme choices' rings stand
// out from the ground in both themes (3:1, what a control's outline needs),
// the buttons are the application's, a folder that is not found says so in
// the text face, and the note under the tools tells of the install button
// only while one is offered.
TEST_F(PlatformWindow, SettingsControlsInTheApplicationsLook) {
    AppSettings settings(QString::fromStdString((dir.path() / "settings.conf").string()));
    for (OvraneTheme theme : {OvraneTheme::dawn, OvraneTheme::night}) {
        SCOPED_TRACE(std::string(theme.raw()));
        ThemeController::instance().setTheme(theme);
        const Appearance a = theme == OvraneTheme::night ? Appearance::dark : Appearance::light;
        window.setColor(QColor::fromRgba(Palette::canvas.value(a)));
        QQuickItem* view = show("SettingsView", {{"settings", QVariant::fromValue(&settings)}});
        ASSERT_TRUE(view);
        // The theme choices (and the download's choices, when it offers
        // any), scrolled into the picture one at a time.
        ASSERT_EQ(itemsNamed(view, QStringLiteral("themeIndicator")).size(), 3);
        const QList<QQuickItem*> rings =
            itemsNamed(view, QStringLiteral("themeIndicator")) + itemsNamed(view, QStringLiteral("tierIndicator"));
        for (QQuickItem* ring : rings) {
            if (!ring->isVisible()) continue;
            QQuickItem* option = ring->parentItem();
            option->forceActiveFocus(Qt::OtherFocusReason);
            QTest::qWait(50);
            QImage picture;
            ASSERT_TRUE(QTest::qWaitFor([&] {
                picture = window.grabWindow();
                return !picture.isNull();
            }, 5000));
            const QRect area = sceneRect(ring).adjusted(-1, -1, 1, 1);
            if (!QRect(QPoint(0, 0), picture.size()).contains(area)) continue;
            const QRect around = area.adjusted(-6, -6, 6, 6) & QRect(QPoint(0, 0), picture.size());
            EXPECT_GE(textContrast(picture, area, ground(picture, around)), 3.0)
                << option->property("text").toString().toStdString();
        }
        // The buttons: the application's own (each shows the focus ring).
        int buttons = 0;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            const QString kind = QString::fromLatin1(item->metaObject()->className());
            if (kind.startsWith(QLatin1String("QQuickButton")) || kind.startsWith(QLatin1String("FormButton"))) {
                if (item->parentItem() && !itemsNamed(item, QStringLiteral("focusRing")).isEmpty()) ++buttons;
                else ADD_FAILURE() << "a platform button: " << item->property("text").toString().toStdString();
            }
            for (QQuickItem* child : item->childItems()) walk(child);
        };
        walk(view);
        EXPECT_GE(buttons, 4);
        created.reset();
    }
    ThemeController::instance().setTheme(OvraneTheme::system);

    // Nothing found: the sentence in the text face, not the code face.
    QQuickItem* view = show("SettingsView", {{"settings", QVariant::fromValue(&settings)}});
    ASSERT_TRUE(view);
    int sentences = 0;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->property("text").toString() == QStringLiteral("찾지 못했어요")) {
            ++sentences;
            EXPECT_EQ(item->property("font").value<QFont>().family(), QLatin1String(OvraneFonts::family));
        }
        for (QQuickItem* child : item->childItems()) walk(child);
    };
    walk(view);
    EXPECT_GE(sentences, 1);
    const QList<QQuickItem*> note = itemsNamed(view, QStringLiteral("toolNote"));
    ASSERT_EQ(note.size(), 1);
    const QString text = note[0]->property("text").toString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("답의 코드를 이 도구로 검사하고,")));
    bool offered = false;
    std::function<void(QQuickItem*)> rows = [&](QQuickItem* item) {
        if (item->objectName().startsWith(QLatin1String("toolStatus:")))
            offered = offered || item->property("offersInstall").toBool();
        for (QQuickItem* child : item->childItems()) rows(child);
    };
    rows(view);
    EXPECT_EQ(text.contains(QStringLiteral("“설치하기”")), offered) << text.toStdString();
}

}  // namespace
}  // namespace ovrane::app
