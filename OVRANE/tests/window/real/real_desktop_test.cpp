// The real program on a bare X server (Xvfb, no window manager, as on a
// minimal or tiling desktop), used with real keys (xdotool) and nothing that
// hands it the focus: its shortcuts work from the start; the settings and
// licences windows open from the keyboard (Ctrl+, and the menu bar through
// F10), close with Escape and Ctrl+W and give the keyboard back to the main
// window, and Ctrl+Q quits from them. On small screens the first window lies
// inside the screen with its composer in sight.
#include "real_display.h"

#include <QtGui/QImage>

#include <cmath>
#include <map>

namespace {

using namespace ovrane::app::testing;

// A window's place on the screen as xdotool reports it.
QRect geometryOf(const RealDisplay& x, const QString& id) {
    const QString out = x.xdo({QStringLiteral("getwindowgeometry"), id});
    QRect r;
    for (QString line : out.split(u'\n')) {
        line = line.trimmed();
        if (line.startsWith(QStringLiteral("Position: "))) {
            const QStringList xy = line.mid(10).section(u' ', 0, 0).split(u',');
            if (xy.size() == 2) r.moveTopLeft(QPoint(xy[0].toInt(), xy[1].toInt()));
        } else if (line.startsWith(QStringLiteral("Geometry: "))) {
            const QStringList wh = line.mid(10).split(u'x');
            if (wh.size() == 2) r.setSize(QSize(wh[0].toInt(), wh[1].toInt()));
        }
    }
    return r;
}

// Starts the program past the first-run pages on `x`; once its main window
// shows the composer's placeholder, `id` is that window.
void startShown(const RealDisplay& x, QProcess& app, std::unique_ptr<Running>& guard, QString& id) {
    x.start(app, {QStringLiteral("-skipFirstRun")});
    guard = std::make_unique<Running>(&app);
    ASSERT_TRUE(app.waitForStarted(10000));
    id = x.window(QStringLiteral("OVRANE"));
    ASSERT_FALSE(id.isEmpty()) << "the main window did not appear";
    ASSERT_TRUE(
        waitFor([&] { return readAll(x.texts()).contains(QStringLiteral("무엇을 만들거나 고칠까요?")); }, 15000));
}

class RealDesktop : public ::testing::Test {
protected:
    RealDisplay x;
    QProcess app;
    std::unique_ptr<Running> guard;
    QString id;

    void start() {
        ASSERT_FALSE(x.display.isEmpty());
        ASSERT_NO_FATAL_FAILURE(startShown(x, app, guard, id));
        // The program takes the X input focus itself once its window is mapped.
        ASSERT_TRUE(waitFor([&] { return x.xdo({QStringLiteral("getwindowfocus")}) == id; }, 15000))
            << "the main window never took the keyboard";
    }
    // The keyboard's window and item, and the texts shown.
    std::string state() {
        return (QStringLiteral("X focus: ") + x.xdo({QStringLiteral("getwindowfocus"), QStringLiteral("getwindowname")}) +
                QStringLiteral("\n") + x.focus() + QStringLiteral("\n---\n") + readAll(x.texts()))
            .toStdString();
    }
    // Keys go wherever the X server sends them: no window is focused by hand.
    void key(const QString& keys) {
        x.xdo(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80")} +
              keys.split(u' ', Qt::SkipEmptyParts));
    }
    // Whether the program shows a window titled `title` (its own windows,
    // named one by one: a search by a Korean name does not match everywhere).
    bool showsWindow(const QString& title) {
        const QString ids = x.xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                   QString::number(app.processId())});
        for (const QString& window : ids.split(u'\n', Qt::SkipEmptyParts))
            if (x.xdo({QStringLiteral("getwindowname"), window}) == title) return true;
        return false;
    }
    bool shown(const QString& title, bool want) {
        return waitFor([&] { return showsWindow(title) == want; }, 15000);
    }
    // Waits until the window titled `title` has the X input focus.
    bool focused(const QString& title) {
        return waitFor([&] { return x.xdo({QStringLiteral("getwindowfocus"), QStringLiteral("getwindowname")}) == title; },
                       15000);
    }
};

TEST_F(RealDesktop, ShortcutsWorkWithoutAWindowManager) {
    ASSERT_NO_FATAL_FAILURE(start());
    key(QStringLiteral("a b c"));
    ASSERT_TRUE(x.focusOn(QStringLiteral("\tcomposerText\tabc\t"))) << state();
    // Ctrl+I shows the record, Ctrl+I again hides it: the window counts as active.
    key(QStringLiteral("ctrl+i"));
    EXPECT_TRUE(waitFor([&] { return !x.place(QStringLiteral("inspector")).isEmpty(); }, 15000))
        << "Ctrl+I did nothing: " << state();
    key(QStringLiteral("ctrl+i"));
    EXPECT_TRUE(waitFor([&] { return x.place(QStringLiteral("inspector")).isEmpty(); }, 15000)) << state();
}

// Each secondary window, opened from the keyboard, closes with Escape and
// with Ctrl+W, leaving the keyboard with the composer; Ctrl+Q from it ends
// the program.
TEST_F(RealDesktop, SecondaryWindowsCloseAndQuitFromTheKeyboard) {
    struct Case {
        QString title;
        QString open;  // the keys that open it
    };
    // F10 opens the first menu at "설정"; Down reaches "오픈소스 라이선스".
    for (const Case& c : {Case{QStringLiteral("설정"), QStringLiteral("ctrl+comma")},
                          Case{QStringLiteral("오픈소스 라이선스"), QStringLiteral("F10 Down Return")}}) {
        SCOPED_TRACE(c.title.toStdString());
        ASSERT_NO_FATAL_FAILURE(start());
        for (const QString& close : {QStringLiteral("Escape"), QStringLiteral("ctrl+w")}) {
            SCOPED_TRACE(close.toStdString());
            key(c.open);
            ASSERT_TRUE(shown(c.title, true)) << state();
            ASSERT_TRUE(focused(c.title)) << state();
            key(close);
            ASSERT_TRUE(shown(c.title, false)) << "still open";
            // The main window has the keyboard again: typing reaches the composer.
            ASSERT_TRUE(focused(QStringLiteral("OVRANE"))) << state();
            key(QStringLiteral("x"));
            EXPECT_TRUE(x.focusOn(QStringLiteral("\tcomposerText\tx\t"))) << state();
            key(QStringLiteral("BackSpace"));
            ASSERT_TRUE(x.focusOn(QStringLiteral("\tcomposerText\t\t"))) << state();
        }
        key(c.open);
        ASSERT_TRUE(shown(c.title, true)) << state();
        ASSERT_TRUE(focused(c.title)) << state();
        key(QStringLiteral("ctrl+q"));
        EXPECT_TRUE(app.waitForFinished(15000)) << "Ctrl+Q did not quit";
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);
        guard.reset();
        app.close();
    }
}

double luminance(QRgb rgb) {
    auto channel = [](int v) {
        const double c = v / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

// The contrast of the text in `area` of `picture` with the area's ground
// (its most common colour): its pixel that stands out most, WCAG's ratio.
double textContrast(const QImage& picture, const QRect& area) {
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) ++counts[picture.pixel(x, y) | 0xFF000000u];
    const QRgb ground =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    double best = 1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const double a = luminance(picture.pixel(x, y)), b = luminance(ground);
            best = std::max(best, (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05));
        }
    return best;
}

// The menus as the real program draws them on X in each theme: opened with a
// click on the menu bar's first title, every command reads on its ground.
TEST(RealMenus, CommandsReadInBothThemes) {
    for (const char* theme : {"dawn", "night"}) {
        SCOPED_TRACE(theme);
        RealDisplay x;
        ASSERT_FALSE(x.display.isEmpty());
        const QString config = x.dir.filePath(QStringLiteral("home/.config/OVRANE"));
        QDir().mkpath(config);
        QFile ini(config + QStringLiteral("/OVRANE.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QByteArray("[General]\novraneTheme=") + theme + "\n");
        ini.close();
        QProcess app;
        std::unique_ptr<Running> guard;
        QString id;
        ASSERT_NO_FATAL_FAILURE(startShown(x, app, guard, id));
        x.xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), id, QStringLiteral("24"), QStringLiteral("12")});
        x.xdo({QStringLiteral("click"), QStringLiteral("1")});
        const QStringList commands{QStringLiteral("command:설정"), QStringLiteral("command:오픈소스 라이선스"),
                                   QStringLiteral("command:종료")};
        ASSERT_TRUE(waitFor([&] { return !x.place(commands.last()).isEmpty(); }, 15000)) << "the menu did not open";
        // The window's picture once the menu has been drawn: the pointer
        // moved off the commands, so none is highlighted.
        x.xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), id, QStringLiteral("600"), QStringLiteral("400")});
        QThread::msleep(800);
        const QImage picture(x.probe() + QStringLiteral("/window.png"));
        ASSERT_FALSE(picture.isNull());
        for (const QString& command : commands) {
            const QRect area = x.place(command) & picture.rect();
            ASSERT_FALSE(area.isEmpty()) << command.toStdString();
            EXPECT_GE(textContrast(picture, area), 4.5) << command.toStdString();
        }
        const QString kept = QStringLiteral(OVRANE_WINDOW_ARTIFACTS "/real-menu-") + QLatin1String(theme) + QStringLiteral(".png");
        QFile::remove(kept);
        QFile::copy(x.probe() + QStringLiteral("/window.png"), kept);
    }
}

// The first window on screens smaller than its default size of 1100 × 760.
class RealScreen : public ::testing::TestWithParam<const char*> {};

TEST_P(RealScreen, FirstWindowLiesInsideTheScreen) {
    const QString size = QLatin1String(GetParam());
    const QRect screen(0, 0, size.section(u'x', 0, 0).toInt(), size.section(u'x', 1, 1).toInt());
    RealDisplay x(size);
    ASSERT_FALSE(x.display.isEmpty());
    QProcess app;
    std::unique_ptr<Running> guard;
    QString id;
    ASSERT_NO_FATAL_FAILURE(startShown(x, app, guard, id));
    ASSERT_TRUE(waitFor([&] { return !x.place(QStringLiteral("sendButton")).isEmpty(); }, 15000));
    QThread::msleep(500);
    const QRect window = geometryOf(x, id);
    EXPECT_TRUE(screen.contains(window)) << window.x() << "," << window.y() << " " << window.width() << "x"
                                         << window.height();
    EXPECT_EQ(window.size(), QSize(std::min(1100, screen.width()), std::min(760, screen.height())));
    // The composer and its send button lie inside the window.
    for (const char* name : {"composer", "sendButton"}) {
        const QRect item = x.place(QLatin1String(name));
        EXPECT_TRUE(QRect(QPoint(0, 0), window.size()).contains(item)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, RealScreen, ::testing::Values("800x600", "1024x600", "1440x900"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
