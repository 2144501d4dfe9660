// The real program in a real X server (Xvfb) with a private home and the
// preview engine: a question typed with real key events (xdotool), the
// streamed answer read back from the window's visible texts, and the window's
// picture kept in the build folder (artifacts/window/real-window.png).
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Programs from the set-up script: a missing one fails the test.
QString program(const QString& name) {
    const QString path = QStandardPaths::findExecutable(name);
    EXPECT_FALSE(path.isEmpty()) << name.toStdString() << " is missing: run scripts/setup";
    return path;
}

bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QThread::msleep(50);
    }
    return true;
}

QString readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class Running {
public:
    explicit Running(QProcess* p) : p_(p) {}
    ~Running() {
        if (p_->state() == QProcess::NotRunning) return;
        p_->terminate();
        if (!p_->waitForFinished(3000)) {
            p_->kill();
            p_->waitForFinished(3000);
        }
    }

private:
    QProcess* p_;
};

TEST(RealWindow, TypedQuestionStreamsItsAnswerIntoTheWindow) {
    const QString xvfb = program(QStringLiteral("Xvfb"));
    const QString xdotool = program(QStringLiteral("xdotool"));
    ASSERT_FALSE(xvfb.isEmpty() || xdotool.isEmpty());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The server writes its display number to fd 3 once it accepts clients.
    const QString displayFile = dir.filePath(QStringLiteral("display"));
    QProcess server;
    server.setProgram(QStringLiteral("/bin/sh"));
    server.setArguments({QStringLiteral("-c"),
                         QStringLiteral("exec \"$0\" -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>\"$1\""), xvfb,
                         displayFile});
    server.start();
    Running serverGuard(&server);
    ASSERT_TRUE(waitFor([&] { return readAll(displayFile).trimmed().size() > 0; }, 15000)) << "Xvfb did not start";
    const QString display = QStringLiteral(":") + readAll(displayFile).trimmed();

    QDir(dir.path()).mkpath(QStringLiteral("home"));
    QDir(dir.path()).mkpath(QStringLiteral("probe"));
    const QString probe = dir.filePath(QStringLiteral("probe"));
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("home/.config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("home/.local/share")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("home/.cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    env.insert(QStringLiteral("OVRANE_DATA_DIR"), dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("OVRANE_TEST_PROBE_DIR"), probe);
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(QStringLiteral(OVRANE_APP_BINARY), {QStringLiteral("-skipFirstRun")});
    Running appGuard(&app);
    ASSERT_TRUE(app.waitForStarted(10000));

    auto xdo = [&](const QStringList& args) {
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("DISPLAY"), display);
        p.setProcessEnvironment(e);
        p.start(xdotool, args);
        p.waitForFinished(20000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    };
    const QString id = xdo({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                            QStringLiteral("--name"), QStringLiteral("^OVRANE$")})
                           .section(u'\n', 0, 0);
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
