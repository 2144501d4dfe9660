// The real program in a real X server (Xvfb) on a fresh home: the brand page
// first, Return to the prepare page, Return to start, the conversation, and
// the next start going straight to the conversation; keys are real key
// events (xdotool), texts are read back from the window's text probe.
#include "real_display.h"

namespace {

using namespace ovrane::app::testing;

constexpr auto composerHint = u"무엇을 만들거나 고칠까요?";

TEST(RealFirstRun, ReturnTwiceStartsAndTheNextStartSkipsThePages) {
    RealDisplay x;
    ASSERT_FALSE(x.display.isEmpty());
    const QString settings = x.dir.filePath(QStringLiteral("home/.config/OVRANE/OVRANE.ini"));
    {
        QProcess app;
        x.start(app, {});
        Running guard(&app);
        ASSERT_TRUE(app.waitForStarted(10000));
        const QString id = x.window(QStringLiteral("OVRANE"));
        ASSERT_FALSE(id.isEmpty()) << "the main window did not appear";
        ASSERT_TRUE(waitFor([&] { return readAll(x.texts()).contains(QStringLiteral("클릭하거나 Return을 누르면 시작해요")); }, 15000))
            << readAll(x.texts()).toStdString();
        EXPECT_FALSE(readAll(x.texts()).contains(QString::fromUtf16(composerHint)));
        // Each Return once the page that takes it has the keyboard.
        x.xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id});
        ASSERT_TRUE(x.focusOn(QStringLiteral("BrandMomentView"))) << x.focus().toStdString();
        x.xdo({QStringLiteral("key"), QStringLiteral("Return")});
        ASSERT_TRUE(waitFor([&] { return readAll(x.texts()).contains(QStringLiteral("OVRANE을 준비할게요")); }, 15000))
            << readAll(x.texts()).toStdString();
        ASSERT_TRUE(x.focusOn(QStringLiteral("PrepareView"))) << x.focus().toStdString();
        x.xdo({QStringLiteral("key"), QStringLiteral("Return")});
        ASSERT_TRUE(waitFor([&] { return readAll(x.texts()).contains(QString::fromUtf16(composerHint)); }, 15000))
            << readAll(x.texts()).toStdString();
        EXPECT_TRUE(x.focusOn(QStringLiteral("\tcomposerText\t"))) << x.focus().toStdString();
        // The pages fade out and go.
        EXPECT_TRUE(waitFor([&] { return !readAll(x.texts()).contains(QStringLiteral("OVRANE을 준비할게요")); }, 15000))
            << readAll(x.texts()).toStdString();
        app.terminate();
        ASSERT_TRUE(app.waitForFinished(10000));
        EXPECT_EQ(app.exitCode(), 0);
    }
    EXPECT_TRUE(readAll(settings).contains(QStringLiteral("firstRunDone=true"))) << readAll(settings).toStdString();
    {
        QFile::remove(x.texts());
        QProcess app;
        x.start(app, {});
        Running guard(&app);
        ASSERT_TRUE(app.waitForStarted(10000));
        ASSERT_TRUE(waitFor([&] { return readAll(x.texts()).contains(QString::fromUtf16(composerHint)); }, 15000))
            << readAll(x.texts()).toStdString();
        EXPECT_FALSE(readAll(x.texts()).contains(QStringLiteral("클릭하거나 Return을 누르면 시작해요")));
    }
}

}  // namespace
