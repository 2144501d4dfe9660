// The real program in a real X server (Xvfb) typed into through the real
// Korean input method (ibus-daemon with ibus-hangul), keys pressed as on a
// 2-set keyboard: "gksrmf" composes 한글, the last syllable still being
// composed when the question is sent. Each way of sending (Return, a click
// on the send button, Tab then Space) asks 한글 once, and once the input
// method has settled the composer holds nothing: no text, no syllable.
#include "private_ibus.h"
#include "real_display.h"

namespace {

using namespace ovrane::app::testing;

TEST(RealInputMethod, ComposedSyllableIsSentOnceAndNothingIsLeftBehind) {
    RealDisplay x;
    ASSERT_FALSE(x.display.isEmpty());
    PrivateIBus ibus(x);
    ASSERT_TRUE(ibus.ready());
    QProcess app;
    app.setProcessEnvironment(ibus.environment(x));
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(QStringLiteral(OVRANE_APP_BINARY), {QStringLiteral("-skipFirstRun")});
    Running guard(&app);
    ASSERT_TRUE(app.waitForStarted(10000));
    const QString id = x.window(QStringLiteral("OVRANE"));
    ASSERT_FALSE(id.isEmpty()) << "the main window did not appear";
    auto state = [&] { return (x.focus() + QStringLiteral("\n---\n") + readAll(x.texts())).toStdString(); };
    auto key = [&](const QString& keys) {
        x.xdo(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80")} +
              keys.split(u' ', Qt::SkipEmptyParts));
    };
    x.xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id});
    ASSERT_TRUE(x.focusOn(QStringLiteral("\tcomposerText\t"))) << state();
    const QString placeholder = QStringLiteral("무엇을 만들거나 고칠까요?");
    // The composer with the keyboard, holding no text and composing nothing.
    auto composerEmpty = [&] {
        const QString f = x.focus();
        return f.contains(QStringLiteral("\tcomposerText\t\t")) && f.endsWith(u'\t');
    };
    // The input method joins the program a moment after its window shows:
    // until then a key types its Latin letter. A probe key composes ㅎ once
    // it has joined; BackSpace takes either away. The probe writes a moment
    // after each change, so every step waits for the change it expects: a
    // line read too early still shows the step before.
    bool joined = false;
    QElapsedTimer joining;
    joining.start();
    while (!joined && joining.elapsed() < 30000) {
        key(QStringLiteral("g"));
        ASSERT_TRUE(waitFor([&] { return !composerEmpty(); }, 5000)) << "the key g did not arrive: " << state();
        joined = x.focus().endsWith(QStringLiteral("\tㅎ"));
        key(QStringLiteral("BackSpace"));
        ASSERT_TRUE(waitFor(composerEmpty, 5000)) << "BackSpace left the composer with something: " << state();
    }
    ASSERT_TRUE(joined) << "the input method never joined: " << state();

    struct Way {
        const char* name;
        std::function<void()> send;
    };
    const std::vector<Way> ways{
        {"Return", [&] { key(QStringLiteral("Return")); }},
        {"a click on the send button",
         [&] {
             const QRect button = x.place(QStringLiteral("sendButton"));
             ASSERT_FALSE(button.isEmpty()) << "the send button is not shown";
             x.xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), id,
                    QString::number(button.center().x()), QString::number(button.center().y())});
             x.xdo({QStringLiteral("click"), QStringLiteral("1")});
         }},
        {"Tab, then Space on the send button",
         [&] {
             key(QStringLiteral("Tab"));
             ASSERT_TRUE(x.focusOn(QStringLiteral("\tsendButton\t"))) << state();
             key(QStringLiteral("space"));
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        // A fresh conversation: nothing answering, the composer empty and with the keyboard.
        key(QStringLiteral("ctrl+n"));
        ASSERT_TRUE(waitFor([&] { return !readAll(x.texts()).contains(QStringLiteral("한글")); }, 15000)) << state();
        ASSERT_TRUE(waitFor(composerEmpty, 15000)) << state();

        key(QStringLiteral("g k s r m f"));
        // 한 is committed, 글 is still being composed.
        ASSERT_TRUE(waitFor([&] { return x.focus().contains(QStringLiteral("\tcomposerText\t한\t")) &&
                                         x.focus().endsWith(QStringLiteral("\t글")); },
                            15000))
            << "the input method did not compose 한글: " << state();
        way.send();
        ASSERT_TRUE(waitFor([&] { return readAll(x.texts()).split(u'\n').contains(QStringLiteral("한글")); }, 15000))
            << "the question was not asked: " << state();
        // The input method answers the send a moment later; then nothing is
        // left: the placeholder shows only over an empty text with nothing
        // being composed.
        QThread::msleep(1500);
        EXPECT_TRUE(waitFor([&] { return readAll(x.texts()).contains(placeholder); }, 5000)) << state();
        EXPECT_FALSE(x.focus().contains(QStringLiteral("\tcomposerText\t글"))) << state();
        EXPECT_FALSE(x.focus().endsWith(QStringLiteral("\t글"))) << state();

        // Whatever a fault left behind goes before the next way is tried.
        key(QStringLiteral("ctrl+a BackSpace"));
    }

    app.terminate();
    ASSERT_TRUE(app.waitForFinished(10000));
    EXPECT_EQ(app.exitCode(), 0);
}

}  // namespace
