// The real program in a real X server (Xvfb) on a fresh home, used with the
// keyboard alone (xdotool key events, no pointer): the first-run pages, then
// the composer has the keyboard; Shift+Tab to the add button, the chooser and
// the folder dialog by keys; back to the composer, a question typed and sent.
// The window's pictures along the way are kept in the build folder
// (artifacts/window/keyboard-*.png).
#include "real_display.h"

namespace {

using namespace ovrane::app::testing;

TEST(RealKeyboardWalk, FirstPageToASentQuestionWithAFolderAdded) {
    RealDisplay x;
    ASSERT_FALSE(x.display.isEmpty());
    const QString home = x.dir.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir(home).mkpath(QStringLiteral("infra-walk")));
    QProcess app;
    app.setWorkingDirectory(home);
    x.start(app, {});
    Running guard(&app);
    ASSERT_TRUE(app.waitForStarted(10000));
    const QString id = x.window(QStringLiteral("OVRANE"));
    ASSERT_FALSE(id.isEmpty()) << "the main window did not appear";
    auto shows = [&](const QString& text) {
        return waitFor([&] { return readAll(x.texts()).contains(text); }, 15000);
    };
    // Keys named as xdotool names them, separated by spaces.
    auto key = [&](const QString& keys) {
        x.xdo(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80")} +
              keys.split(u' ', Qt::SkipEmptyParts));
        QThread::msleep(250);
    };
    auto type = [&](const QString& text) {
        x.xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
        QThread::msleep(250);
    };
    const QString artifacts = QStringLiteral(OVRANE_WINDOW_ARTIFACTS);
    QDir().mkpath(artifacts);
    auto keep = [&](const QString& name) {
        QThread::msleep(400);
        const QString kept = artifacts + QStringLiteral("/keyboard-") + name + QStringLiteral(".png");
        QFile::remove(kept);
        QFile::copy(x.probe() + QStringLiteral("/window.png"), kept);
    };

    ASSERT_TRUE(shows(QStringLiteral("클릭하거나 Return을 누르면 시작해요"))) << readAll(x.texts()).toStdString();
    x.xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id});
    key(QStringLiteral("Return"));
    ASSERT_TRUE(shows(QStringLiteral("OVRANE을 준비할게요"))) << readAll(x.texts()).toStdString();
    key(QStringLiteral("Return"));
    ASSERT_TRUE(shows(QStringLiteral("무엇을 만들거나 고칠까요?"))) << readAll(x.texts()).toStdString();

    // The composer has the keyboard: what is typed lands in it.
    type(QStringLiteral("abc"));
    ASSERT_TRUE(waitFor([&] { return !readAll(x.texts()).contains(QStringLiteral("무엇을 만들거나 고칠까요?")); }, 10000))
        << "the typed text did not reach the composer: " << readAll(x.texts()).toStdString();
    key(QStringLiteral("BackSpace BackSpace BackSpace"));
    ASSERT_TRUE(shows(QStringLiteral("무엇을 만들거나 고칠까요?"))) << readAll(x.texts()).toStdString();

    // Shift+Tab to the composer's add button, Space opens the chooser, the
    // first entry the folder dialog.
    key(QStringLiteral("shift+Tab"));
    keep(QStringLiteral("add-focused"));
    key(QStringLiteral("space"));
    keep(QStringLiteral("chooser"));
    key(QStringLiteral("Down Return"));
    // Its cancel button, in English or in Korean once Qt's own texts are translated.
    ASSERT_TRUE(waitFor(
        [&] {
            const QString t = readAll(x.texts());
            return t.contains(QStringLiteral("Cancel")) || t.contains(QStringLiteral("취소"));
        },
        15000))
        << "the folder dialog: " << readAll(x.texts()).toStdString();
    keep(QStringLiteral("folder-dialog"));
    // The dialog opens on the working folder (the home) with its one folder
    // highlighted; Tab twice reaches the accept button, Space presses it.
    key(QStringLiteral("Tab Tab"));
    keep(QStringLiteral("folder-dialog-accept"));
    key(QStringLiteral("space"));
    ASSERT_TRUE(shows(QStringLiteral("infra-walk에 대해 물어보세요"))) << readAll(x.texts()).toStdString();

    // The keyboard is back in the composer: the question is typed and sent with Return.
    type(QStringLiteral("keyboard only question"));
    key(QStringLiteral("Return"));
    EXPECT_TRUE(shows(QStringLiteral("keyboard only question"))) << readAll(x.texts()).toStdString();
    EXPECT_TRUE(shows(QStringLiteral("미리보기 답이에요."))) << readAll(x.texts()).toStdString();
    keep(QStringLiteral("sent"));

    app.terminate();
    ASSERT_TRUE(app.waitForFinished(10000));
    EXPECT_EQ(app.exitCode(), 0);
}

}  // namespace
