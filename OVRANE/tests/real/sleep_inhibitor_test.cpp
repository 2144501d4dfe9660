// The sleep inhibitor against a stand-in login manager on a private bus of a
// real dbus-daemon. The stand-in hands out the writing end of a pipe, as logind
// hands out its inhibitor descriptor, and the test watches the reading end: the
// inhibitor holds while some process keeps the writing end open. systemd's own
// client, systemd-inhibit, checks the stand-in and the call against the real
// protocol. Last, the inhibitor follows real download runs of the content
// installer from the loopback test server.
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QMutex>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QThread>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusContext>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusUnixFileDescriptor>
#include <QtGui/QGuiApplication>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "core/content_installer_model.h"
#include "private_bus.h"
#include "served_packs.h"
#include "core/sleep_inhibitor.h"

namespace ovrane::app {
namespace {

using testing::PrivateBus;

// The reading end of one handed-out inhibitor pipe.
class PipeWatch {
public:
    explicit PipeWatch(int fd) : fd_(fd) {}
    ~PipeWatch() { ::close(fd_); }
    PipeWatch(const PipeWatch&) = delete;
    PipeWatch& operator=(const PipeWatch&) = delete;

    // Every writing end is closed: the inhibitor has ended.
    bool released() const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLIN));
    }
    // The descriptors of this process that hold the writing end.
    std::vector<int> writersHere() const {
        struct stat own {};
        ::fstat(fd_, &own);
        std::vector<int> found;
        for (const QString& entry : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System)) {
            const int fd = entry.toInt();
            struct stat s {};
            if (fd != fd_ && ::fstat(fd, &s) == 0 && S_ISFIFO(s.st_mode) && s.st_ino == own.st_ino) found.push_back(fd);
        }
        return found;
    }

private:
    int fd_;
};

// org.freedesktop.login1.Manager with only Inhibit. Runs on its own thread;
// records each call and grants it, refuses it, or keeps it waiting until the
// test answers.
class FakeLogin : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    enum class Mode { grant, refuse, wait };
    std::atomic<Mode> mode{Mode::grant};
    std::atomic<int> calls{0};

    QStringList lastArguments() {
        QMutexLocker lock(&mutex_);
        return arguments_;
    }
    // Grants the waiting call; the pipe's reading end goes to the test.
    std::unique_ptr<PipeWatch> answerWaiting(QDBusConnection bus) {
        QDBusMessage call;
        {
            QMutexLocker lock(&mutex_);
            call = waiting_;
        }
        auto [watch, writer] = makePipe();
        bus.send(call.createReply(QVariant::fromValue(writer)));
        return std::move(watch);
    }
    std::unique_ptr<PipeWatch> takeWatch() {
        QMutexLocker lock(&mutex_);
        return std::move(granted_);
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& how) {
        QDBusUnixFileDescriptor answer;
        switch (mode.load()) {
            case Mode::refuse:
                break;  // refused below, once the call is counted
            case Mode::wait: {
                setDelayedReply(true);
                QMutexLocker lock(&mutex_);
                waiting_ = message();
                break;
            }
            case Mode::grant: {
                auto [watch, writer] = makePipe();
                QMutexLocker lock(&mutex_);
                granted_ = std::move(watch);
                answer = writer;
                break;
            }
        }
        {
            QMutexLocker lock(&mutex_);
            arguments_ = {what, who, why, how};
        }
        ++calls;  // before any answer: a test that sees the answer or the count sees all of the call
        if (mode.load() == Mode::refuse)
            sendErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"), QStringLiteral("no"));
        return answer;
    }

private:
    // The reply carries its own copy of the writing end; this one is closed.
    static std::pair<std::unique_ptr<PipeWatch>, QDBusUnixFileDescriptor> makePipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return {};
        QDBusUnixFileDescriptor writer(ends[1]);
        ::close(ends[1]);
        return {std::make_unique<PipeWatch>(ends[0]), writer};
    }

    QMutex mutex_;
    QStringList arguments_;
    QDBusMessage waiting_;
    std::unique_ptr<PipeWatch> granted_;
};

bool waitFor(const std::function<bool()>& done) {
    QDeadlineTimer deadline(5000);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

bool answered(SleepInhibitor& inhibitor) {
    bool seen = false;
    QObject::connect(&inhibitor, &SleepInhibitor::answered, [&] { seen = true; });
    return waitFor([&] { return seen; });
}

const QString reason = QString::fromUtf8(SleepInhibitor::downloadReason);

class SleepInhibitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(PrivateBus::daemonInstalled()) << "dbus-daemon is missing: run scripts/setup";
        ASSERT_FALSE(bus_.address().isEmpty()) << "dbus-daemon did not start";
        service_ = QDBusConnection::connectToBus(bus_.address(), QStringLiteral("login-service"));
        ASSERT_TRUE(service_.isConnected());
        thread_.start();
        login_.moveToThread(&thread_);
        ASSERT_TRUE(service_.registerObject(QStringLiteral("/org/freedesktop/login1"), &login_,
                                            QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(service_.registerService(QStringLiteral("org.freedesktop.login1")));
        client_ = QDBusConnection::connectToBus(bus_.address(), QStringLiteral("inhibitor-client"));
        ASSERT_TRUE(client_.isConnected());
    }
    void TearDown() override {
        SleepInhibitor::useBus(QString());
        QDBusConnection::disconnectFromBus(QStringLiteral("inhibitor-client"));
        service_.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("login-service"));
        thread_.quit();
        thread_.wait();
    }

    PrivateBus bus_;
    QDBusConnection service_{QString()};
    QDBusConnection client_{QString()};
    QThread thread_;
    FakeLogin login_;
};

TEST_F(SleepInhibitorTest, HoldsTheDescriptorWhileItLivesAndClosesItAfter) {
    std::unique_ptr<PipeWatch> watch;
    {
        SleepInhibitor inhibitor(client_, reason);
        ASSERT_TRUE(answered(inhibitor));
        EXPECT_TRUE(inhibitor.held());
        EXPECT_EQ(login_.lastArguments(),
                  (QStringList{QStringLiteral("idle:sleep"), QStringLiteral("OVRANE"), reason, QStringLiteral("block")}));
        watch = login_.takeWatch();
        ASSERT_TRUE(watch);
        // Once the stand-in's copy is gone, the inhibitor's is the one writing
        // end left, and a child process started now would not inherit it.
        ASSERT_TRUE(waitFor([&] { return watch->writersHere().size() == 1; }));
        EXPECT_TRUE(::fcntl(watch->writersHere().front(), F_GETFD) & FD_CLOEXEC);
        QCoreApplication::processEvents();
        EXPECT_FALSE(watch->released());
    }
    EXPECT_TRUE(waitFor([&] { return watch->released(); }));
}

TEST_F(SleepInhibitorTest, RefusalOrNoLoginManagerHoldsNothing) {
    login_.mode = FakeLogin::Mode::refuse;
    {
        SleepInhibitor inhibitor(client_, reason);
        ASSERT_TRUE(answered(inhibitor));
        EXPECT_EQ(login_.calls.load(), 1);
        EXPECT_FALSE(inhibitor.held());
    }
    service_.unregisterService(QStringLiteral("org.freedesktop.login1"));
    {
        SleepInhibitor inhibitor(client_, reason);
        ASSERT_TRUE(answered(inhibitor));
        EXPECT_EQ(login_.calls.load(), 1);
        EXPECT_FALSE(inhibitor.held());
    }
}

TEST_F(SleepInhibitorTest, NeverWaitsForTheAnswerAndDropsALateOne) {
    login_.mode = FakeLogin::Mode::wait;
    auto inhibitor = std::make_unique<SleepInhibitor>(client_, reason);
    // The request left, and the interface went on without its answer.
    ASSERT_TRUE(waitFor([&] { return login_.calls.load() == 1; }));
    EXPECT_FALSE(inhibitor->held());
    inhibitor.reset();
    // Answered after the inhibitor is gone: the descriptor is not kept open.
    const std::unique_ptr<PipeWatch> watch = login_.answerWaiting(service_);
    ASSERT_TRUE(watch);
    EXPECT_TRUE(waitFor([&] { return watch->released(); }));
}

TEST_F(SleepInhibitorTest, WithoutABusNothingIsHeldAndNothingWaits) {
    SleepInhibitor::useBus(QStringLiteral("unix:path=") + QDir::tempPath() + QStringLiteral("/no-such-bus-socket"));
    SleepInhibitor inhibitor(reason);
    ASSERT_TRUE(answered(inhibitor));
    EXPECT_FALSE(inhibitor.held());
    EXPECT_EQ(login_.calls.load(), 0);
}

// A source with a running flag, as the content installer's model has.
class Running : public QObject {
    Q_OBJECT
public:
    bool running() const { return running_; }
    void set(bool on) {
        running_ = on;
        emit runningChanged();
    }
signals:
    void runningChanged();

private:
    bool running_ = false;
};

TEST_F(SleepInhibitorTest, KeepsOneInhibitorWhileTheSourceRuns) {
    SleepInhibitor::useBus(bus_.address());
    Running source;
    keepAwakeWhile(&source, &Running::runningChanged, &Running::running);
    source.set(true);
    source.set(true);  // a repeated notification takes no second inhibitor
    ASSERT_TRUE(waitFor([&] { return login_.calls.load() == 1; }));
    std::unique_ptr<PipeWatch> watch;
    ASSERT_TRUE(waitFor([&] {
        if (!watch) watch = login_.takeWatch();
        return watch != nullptr;
    }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(watch->released());
    source.set(false);
    EXPECT_TRUE(waitFor([&] { return watch->released(); }));
    EXPECT_EQ(login_.calls.load(), 1);
}

// systemd's own client, systemd-inhibit, against the same stand-in: the call
// it makes for the same options is the call the inhibitor makes, and the
// stand-in's descriptor is held by the real client while its command runs.
TEST_F(SleepInhibitorTest, MakesTheCallSystemdInhibitMakes) {
    const QString client = QStandardPaths::findExecutable(QStringLiteral("systemd-inhibit"));
    ASSERT_FALSE(client.isEmpty()) << "systemd-inhibit is missing: run scripts/setup";
    {
        SleepInhibitor inhibitor(client_, reason);
        ASSERT_TRUE(answered(inhibitor));
    }
    const QStringList ours = login_.lastArguments();
    login_.takeWatch();

    QProcess real;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus_.address());
    real.setProcessEnvironment(env);
    real.start(client, {QStringLiteral("--what=idle:sleep"), QStringLiteral("--who=OVRANE"), QStringLiteral("--why=") + reason,
                        QStringLiteral("--mode=block"), QStringLiteral("sleep"), QStringLiteral("1")});
    std::unique_ptr<PipeWatch> watch;
    ASSERT_TRUE(waitFor([&] {
        if (!watch) watch = login_.takeWatch();
        return watch != nullptr;
    }));
    EXPECT_EQ(login_.lastArguments(), ours);
    EXPECT_FALSE(watch->released());
    ASSERT_TRUE(real.waitForFinished(5000));
    EXPECT_EQ(real.exitCode(), 0) << real.readAllStandardError().toStdString();
    EXPECT_TRUE(waitFor([&] { return watch->released(); }));
}

// The content installer's model with the inhibitor wired as the application
// wires its shared model: held from the start of a real download run to its
// end, whether the run finishes, fails or is cancelled.
TEST_F(SleepInhibitorTest, HeldForAWholeDownloadRunOnEveryWayOut) {
    SleepInhibitor::useBus(bus_.address());
    struct RunEnd {
        const char* name;
        bool badDigest;
        bool cancel;
        const char* kind;
    };
    const RunEnd ends[] = {{"finishes", false, false, "finished"},
                           {"fails", true, false, "failed"},
                           {"is cancelled", false, true, "idle"}};
    for (const RunEnd& end : ends) {
        SCOPED_TRACE(end.name);
        testing::ServedPacks served;
        nlohmann::json pack = served.pack("big", "model", 200000, "standard");
        if (end.badDigest) pack["files"][0]["sha256"] = std::string(64, '0');
        content::ContentInstaller installer(served.catalog(nlohmann::json::array({pack})),
                                            testing::ServedPacks::environment());
        ContentInstallerModel model(installer);
        keepAwakeWhile(&model, &ContentInstallerModel::runningChanged, &ContentInstallerModel::running);
        // The file stops after its first piece until the gate opens.
        served.server.setMode(R"({"path": "/packs/big/data.bin", "mode": "trickle", "n": 50000, "ms": 1, "gate": true})");
        model.start(model.packs("standard", "", ""));
        std::unique_ptr<PipeWatch> watch;
        ASSERT_TRUE(waitFor([&] {
            if (!watch) watch = login_.takeWatch();
            return watch != nullptr;
        }));
        ASSERT_TRUE(waitFor([&] { return model.done() >= 50000; }));
        EXPECT_TRUE(model.running());
        EXPECT_FALSE(watch->released());
        if (end.cancel)
            model.cancel();
        else
            served.server.openGate();
        ASSERT_TRUE(waitFor([&] { return !model.running(); }));
        EXPECT_EQ(model.kind(), QString::fromLatin1(end.kind));
        EXPECT_TRUE(waitFor([&] { return watch->released(); }));
        served.server.openGate();
    }
    EXPECT_EQ(login_.calls.load(), 3);
}

}  // namespace
}  // namespace ovrane::app

#include "sleep_inhibitor_test.moc"
