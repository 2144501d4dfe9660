// The desktop's colour-scheme preference read from a portal on a private
// session bus (a real dbus-daemon), the way a desktop offers it: the value at
// start through Read, and changes through the SettingChanged signal.
#include <QtCore/QDeadlineTimer>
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
    std::atomic<int> reads{0};

public slots:
    // Read() answers a variant holding the value's variant.
    QDBusVariant Read(const QString& group, const QString& key) {
        ++reads;
        if (group != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(QString()))));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(scheme.load()))));
    }
};

using testing::PrivateBus;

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

    QDBusConnection service = QDBusConnection::connectToBus(bus.address(), QStringLiteral("portal-service"));
    ASSERT_TRUE(service.isConnected());
    QThread portalThread;
    portalThread.start();
    FakePortal portal;
    portal.scheme = 1;  // prefers dark
    portal.moveToThread(&portalThread);
    ASSERT_TRUE(service.registerObject(portalPath, &portal, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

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
            QDBusMessage signal = QDBusMessage::createSignal(portalPath, settingsInterface, QStringLiteral("SettingChanged"));
            signal << group << key << QVariant::fromValue(QDBusVariant(QVariant(value)));
            ASSERT_TRUE(service.send(signal));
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
    service.unregisterObject(portalPath);
    QDBusConnection::disconnectFromBus(QStringLiteral("portal-service"));
    portalThread.quit();
    portalThread.wait();
}

}  // namespace
}  // namespace ovrane::app

#include "desktop_portal_test.moc"
