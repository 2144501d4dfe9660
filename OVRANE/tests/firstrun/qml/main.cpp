// Runs the first-run pages' QML tests (tst_*.qml beside this file) with the
// application's QML module, under a private home and settings folder, with a
// helper singleton `FirstRunTest` that switches the desktop's reduce-motion
// wish and sends what QML's key functions cannot (an auto-repeat press).
#include <QtCore/QCoreApplication>
#include <QtCore/QObject>
#include <QtGui/QKeyEvent>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtCore/QTemporaryDir>
#include <QtQml/QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include "orbs/orb_motion_settings.h"

Q_IMPORT_QML_PLUGIN(OvranePlugin)

class FirstRunTest : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void setReduceMotion(bool on) { ovrane::app::OrbMotionSettings::instance().setReduceMotion(on); }
    // The press a held key repeats, sent to the window of `item` (to its focus).
    Q_INVOKABLE void pressRepeated(QQuickItem* item, int key) {
        if (!item || !item->window()) return;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), /*autorep=*/true);
        QCoreApplication::sendEvent(item->window(), &press);
    }
};

class FirstRunQmlSetup : public QObject {
    Q_OBJECT
public:
    FirstRunQmlSetup() {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_.path() + QStringLiteral("/config")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home_.path() + QStringLiteral("/data")));
        qputenv("HOME", QFile::encodeName(home_.path()));
        // No desktop preference leaks in from the machine running the tests.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(home_.path()) + "/no-bus");
    }
public slots:
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        static auto* helper = [] {
            auto* h = new FirstRunTest;
            qmlRegisterSingletonInstance("OvraneFirstRunTest", 1, 0, "FirstRunTest", h);
            return h;
        }();
        Q_UNUSED(helper);
    }

private:
    QTemporaryDir home_;
};

QUICK_TEST_MAIN_WITH_SETUP(ovrane_firstrun_qml, FirstRunQmlSetup)

#include "main.moc"
