// The settings and licences windows, drawn in the platform's controls: every
// text in the application's faces (Pretendard for Latin and Korean alike, the
// code font for paths and licence texts), and the licences list readable on
// its chosen row in both themes, measured from the drawn pixels (WCAG's 4.5:1
// for text) with a divider that shows.
#include "app_settings.h"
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

}  // namespace
}  // namespace ovrane::app
