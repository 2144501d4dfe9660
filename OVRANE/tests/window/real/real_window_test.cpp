// The real program in a real X server (Xvfb) with a private home and the
// preview engine: a question typed with real key events (xdotool), the
// streamed answer read back from the window's visible texts, and the window's
// picture kept in the build folder (artifacts/window/real-window.png).
#include "real_display.h"

namespace {

using namespace ovrane::app::testing;

TEST(RealWindow, TypedQuestionStreamsItsAnswerIntoTheWindow) {
    RealDisplay x;
    ASSERT_FALSE(x.display.isEmpty());
    QProcess app;
    x.start(app, {QStringLiteral("-skipFirstRun")});
    Running appGuard(&app);
    ASSERT_TRUE(app.waitForStarted(10000));
    const QString probe = x.probe();
    auto xdo = [&](const QStringList& args) { return x.xdo(args); };

    const QString id = x.window(QStringLiteral("OVRANE"));
    ASSERT_FALSE(id.isEmpty()) << "the main window did not appear";
    // The composer takes the keyboard focus when the window shows.
    ASSERT_TRUE(waitFor([&] { return readAll(probe + QStringLiteral("/texts.txt")).contains(QStringLiteral("무엇을 만들거나 고칠까요?")); }, 15000));
    xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id});
    xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("S3 bucket please")});
    xdo({QStringLiteral("key"), QStringLiteral("Return")});

    // The question shows, then the answer's first words while it streams.
    const QString texts = probe + QStringLiteral("/texts.txt");
    EXPECT_TRUE(waitFor([&] { return readAll(texts).contains(QStringLiteral("S3 bucket please")); }, 15000))
        << readAll(texts).toStdString();
    EXPECT_TRUE(waitFor([&] { return readAll(texts).contains(QStringLiteral("미리보기 답이에요.")); }, 20000))
        << readAll(texts).toStdString();
    // The end of the answer comes into view as it streams.
    EXPECT_TRUE(waitFor([&] { return readAll(texts).contains(QStringLiteral("으로 확인해 주세요.")); }, 30000))
        << readAll(texts).toStdString();

    const QString artifacts = QStringLiteral(OVRANE_WINDOW_ARTIFACTS);
    QDir().mkpath(artifacts);
    const QString kept = artifacts + QStringLiteral("/real-window.png");
    QFile::remove(kept);
    EXPECT_TRUE(waitFor([&] { return QFile::exists(probe + QStringLiteral("/window.png")); }, 5000));
    QThread::msleep(400);  // the last picture after the last text
    EXPECT_TRUE(QFile::copy(probe + QStringLiteral("/window.png"), kept));

    // A termination signal ends the program with status 0.
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(10000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
}

}  // namespace
