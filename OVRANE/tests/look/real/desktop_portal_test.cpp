// Desktop settings read from a portal on a private session bus (a real
// dbus-daemon), the way a desktop offers them: the value at start through
// Read, and changes through the SettingChanged signal. The colour-scheme
// preference drives the theme, the animation switch the orbs' motion.
#include <QtCore/QDeadlineTimer>
#include <QtCore/QStandardPaths>
#include <QtCore/QThread>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVariant>
#include <QtGui/QGuiApplication>

#include <gtest/gtest.h>

#include <atomic>

#include "look/desktop_color_scheme.h"
#include "look/palette_object.h"
#include "look/theme_controller.h"
#include "orbs/orb_motion_settings.h"
#include "private_bus.h"

namespace ovrane::app {
namespace {

const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");

// The portal's settings interface, answering from its own thread so that the
// reader's blocking call can be served.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    std::atomic<uint> scheme{0};
    std::atomic<bool> animations{true};
    std::atomic<int> reads{0};

public slots:
    // Read() answers a variant holding the value's variant.
    QDBusVariant Read(const QString& group, const QString& key) {
        ++reads;
        auto answer = [](const QVariant& v) { return QDBusVariant(QVariant::fromValue(QDBusVariant(v))); };
        if (group == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
            return answer(QVariant(scheme.load()));
        if (group == QLatin1String("org.gnome.desktop.interface") && key == QLatin1String("enable-animations"))
            return answer(QVariant(animations.load()));
        return answer(QVariant(QString()));
    }
};

using testing::PrivateBus;

// The fake portal registered on a bus connection of its own, answering from
// its own thread.
class PortalOnBus {
public:
    explicit PortalOnBus(const QString& address)
        : service_(QDBusConnection::connectToBus(address, QStringLiteral("portal-service"))) {
        thread_.start();
        portal.moveToThread(&thread_);
        registered_ = service_.isConnected() && service_.registerObject(portalPath, &portal, QDBusConnection::ExportAllSlots) &&
                      service_.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
    ~PortalOnBus() {
        service_.unregisterObject(portalPath);
        QDBusConnection::disconnectFromBus(QStringLiteral("portal-service"));
        thread_.quit();
        thread_.wait();
    }
    bool registered() const { return registered_; }
    void announce(const QString& group, const QString& key, const QVariant& value) {
        QDBusMessage signal = QDBusMessage::createSignal(portalPath, settingsInterface, QStringLiteral("SettingChanged"));
        signal << group << key << QVariant::fromValue(QDBusVariant(value));
        ASSERT_TRUE(service_.send(signal));
    }

    FakePortal portal;

private:
    QDBusConnection service_;
    QThread thread_;
    bool registered_ = false;
};

bool waitFor(const std::function<bool()>& done) {
    QDeadlineTimer deadline(3000);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

TEST(LookDesktopPortal, ReadsThePreferenceAndFollowsItsChanges) {
    ASSERT_TRUE(PrivateBus::daemonInstalled()) << "dbus-daemon is missing: run scripts/setup";
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";

    // Without a portal on the bus: no preference, and no long wait.
    {
        QDBusConnection client = QDBusConnection::connectToBus(bus.address(), QStringLiteral("no-portal-client"));
        ASSERT_TRUE(client.isConnected());
        DesktopColorScheme scheme(client);
        EXPECT_FALSE(scheme.appearance());
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("no-portal-client"));

    PortalOnBus service(bus.address());
    ASSERT_TRUE(service.registered());
    FakePortal& portal = service.portal;
    portal.scheme = 1;  // prefers dark

    {
        QDBusConnection client = QDBusConnection::connectToBus(bus.address(), QStringLiteral("portal-client"));
        ASSERT_TRUE(client.isConnected());
        DesktopColorScheme scheme(client);
        EXPECT_EQ(portal.reads.load(), 1);
        EXPECT_EQ(scheme.appearance(), Appearance::dark);

        // The theme `system` follows the desktop, live.
        ThemeController& theme = ThemeController::instance();
        theme.setCurrent(QStringLiteral("system"));
        theme.follow(&scheme);
        EXPECT_TRUE(PaletteObject::instance().dark());

        auto announce = [&](const QString& group, const QString& key, uint value) {
            service.announce(group, key, QVariant(value));
        };
        announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 2);
        EXPECT_TRUE(waitFor([&] { return scheme.appearance() == Appearance::light; }));
        EXPECT_FALSE(PaletteObject::instance().dark());

        // Other settings of the portal change nothing.
        announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"), 1);
        announce(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"), 1);
        announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 0);
        EXPECT_TRUE(waitFor([&] { return !scheme.appearance().has_value(); }));
        EXPECT_EQ(theme.desktop(), QString());
        EXPECT_FALSE(PaletteObject::instance().dark());

        theme.follow(nullptr);
        theme.setDesktopAppearance(std::nullopt);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("portal-client"));
}

TEST(LookDesktopPortal, OrbsFollowTheDesktopAnimationSwitch) {
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        << "dbus-daemon is missing: run scripts/setup";
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    PortalOnBus service(bus.address());
    ASSERT_TRUE(service.registered());
    service.portal.animations = false;  // the desktop asks for reduced motion

    QDBusConnection client = QDBusConnection::connectToBus(bus.address(), QStringLiteral("motion-client"));
    ASSERT_TRUE(client.isConnected());
    {
        // No system bus; the variable fixes low power off.
        OrbMotionSettings motion(client, QDBusConnection(QStringLiteral("no-system-bus")), "0");
        EXPECT_TRUE(motion.reduceMotion());
        EXPECT_FALSE(motion.lowPower());

        const QString group = QStringLiteral("org.gnome.desktop.interface");
        service.announce(group, QStringLiteral("enable-animations"), QVariant(true));
        EXPECT_TRUE(waitFor([&] { return !motion.reduceMotion(); }));

        // Another key, or a value that is not a Boolean, changes nothing; the
        // colour scheme announced last shows when the portal's signals arrived.
        DesktopColorScheme scheme(client);
        service.announce(group, QStringLiteral("gtk-enable-animations"), QVariant(false));
        service.announce(group, QStringLiteral("enable-animations"), QVariant(uint(0)));
        service.announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), QVariant(uint(1)));
        EXPECT_TRUE(waitFor([&] { return scheme.appearance() == Appearance::dark; }));
        EXPECT_FALSE(motion.reduceMotion());

        service.announce(group, QStringLiteral("enable-animations"), QVariant(false));
        EXPECT_TRUE(waitFor([&] { return motion.reduceMotion(); }));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("motion-client"));
}

}  // namespace
}  // namespace ovrane::app

#include "desktop_portal_test.moc"
