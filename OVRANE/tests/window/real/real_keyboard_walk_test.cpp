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
    // Each key below waits for the focus it needs (the item with the keyboard
    // as the window's probe writes it), so a slow machine only makes the
    // walk slower.
    auto focus = [&] { return x.focus(); };
    auto focusOn = [&](const QString& part) { return x.focusOn(part); };
    // Keys named as xdotool names them, separated by spaces.
    auto key = [&](const QString& keys) {
        x.xdo(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80")} +
              keys.split(u' ', Qt::SkipEmptyParts));
    };
    auto type = [&](const QString& text) {
        x.xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
    };
    const QString artifacts = QStringLiteral(OVRANE_WINDOW_ARTIFACTS);
    QDir().mkpath(artifacts);
    auto keep = [&](const QString& name) {
        QThread::msleep(400);
        const QString kept = artifacts + QStringLiteral("/keyboard-") + name + QStringLiteral(".png");
        QFile::remove(kept);
        QFile::copy(x.probe() + QStringLiteral("/window.png"), kept);
    };
    auto state = [&] { return (focus() + QStringLiteral("\n---\n") + readAll(x.texts())).toStdString(); };

    ASSERT_TRUE(shows(QStringLiteral("클릭하거나 Return을 누르면 시작해요"))) << state();
    x.xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id});
    ASSERT_TRUE(focusOn(QStringLiteral("BrandMomentView"))) << state();
    key(QStringLiteral("Return"));
    ASSERT_TRUE(shows(QStringLiteral("OVRANE을 준비할게요"))) << state();
    ASSERT_TRUE(focusOn(QStringLiteral("PrepareView"))) << state();
    key(QStringLiteral("Return"));
    ASSERT_TRUE(shows(QStringLiteral("무엇을 만들거나 고칠까요?"))) << state();

    // The composer has the keyboard: what is typed lands in it.
    ASSERT_TRUE(focusOn(QStringLiteral("\tcomposerText\t"))) << state();
    type(QStringLiteral("abc"));
    ASSERT_TRUE(waitFor([&] { return !readAll(x.texts()).contains(QStringLiteral("무엇을 만들거나 고칠까요?")); }, 10000))
        << "the typed text did not reach the composer: " << state();
    ASSERT_TRUE(focusOn(QStringLiteral("\tcomposerText\tabc\t"))) << state();
    key(QStringLiteral("BackSpace BackSpace BackSpace"));
    ASSERT_TRUE(shows(QStringLiteral("무엇을 만들거나 고칠까요?"))) << state();

    // Shift+Tab to the composer's add button, Space opens the chooser, Down
    // and Return its first entry, the folder dialog.
    key(QStringLiteral("shift+Tab"));
    ASSERT_TRUE(focusOn(QStringLiteral("\tcomposerAdd\t"))) << state();
    keep(QStringLiteral("add-focused"));
    key(QStringLiteral("space"));
    ASSERT_TRUE(shows(QStringLiteral("폴더 고르기…"))) << state();
    keep(QStringLiteral("chooser"));
    key(QStringLiteral("Down"));
    ASSERT_TRUE(focusOn(QStringLiteral("\t폴더 고르기…\t"))) << state();
    key(QStringLiteral("Return"));
    // Its cancel button, in English or in Korean once Qt's own texts are translated.
    ASSERT_TRUE(waitFor(
        [&] {
            const QString t = readAll(x.texts());
            return t.contains(QStringLiteral("Cancel")) || t.contains(QStringLiteral("취소"));
        },
        15000))
        << "the folder dialog: " << state();
    keep(QStringLiteral("folder-dialog"));
    // The dialog opens on the working folder (the home) with its one folder
    // highlighted; Tab goes on to the accept button ("추가"), Space presses it.
    const QString acceptButton = QStringLiteral("\t추가\t");
    for (int i = 0; i < 12 && !focus().contains(acceptButton); ++i) {
        const QString before = focus();
        key(QStringLiteral("Tab"));
        ASSERT_TRUE(waitFor([&] { return focus() != before; }, 15000)) << "Tab moved no focus: " << state();
    }
    ASSERT_TRUE(focus().contains(acceptButton)) << state();
    keep(QStringLiteral("folder-dialog-accept"));
    key(QStringLiteral("space"));
    ASSERT_TRUE(shows(QStringLiteral("infra-walk에 대해 물어보세요"))) << state();

    // The keyboard is back in the composer: the question is typed and sent with Return.
    ASSERT_TRUE(focusOn(QStringLiteral("\tcomposerText\t"))) << state();
    type(QStringLiteral("keyboard only question"));
    ASSERT_TRUE(focusOn(QStringLiteral("\tcomposerText\tkeyboard only question\t"))) << state();
    key(QStringLiteral("Return"));
    EXPECT_TRUE(shows(QStringLiteral("미리보기 답이에요."))) << state();
    EXPECT_TRUE(readAll(x.texts()).contains(QStringLiteral("keyboard only question"))) << state();
    keep(QStringLiteral("sent"));

    app.terminate();
    ASSERT_TRUE(app.waitForFinished(10000));
    EXPECT_EQ(app.exitCode(), 0);
}

}  // namespace
