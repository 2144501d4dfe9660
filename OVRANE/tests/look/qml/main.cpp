// Runs the look's QML tests (tst_*.qml beside this file) with the application's
// QML module linked in, under a private settings folder.
#include <QtCore/QObject>
#include <QtCore/QTemporaryDir>
#include <QtQml/QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(OvranePlugin)

class LookQmlSetup : public QObject {
    Q_OBJECT
public:
    LookQmlSetup() {
        // The theme reads and writes the user's settings: keep them private.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_.path()));
        qputenv("HOME", QFile::encodeName(home_.path()));
        // No desktop preference leaks in from the machine running the tests.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(home_.path()) + "/no-bus");
    }
public slots:
    void qmlEngineAvailable(QQmlEngine* engine) { engine->addImportPath(QStringLiteral("qrc:/qt/qml")); }

private:
    QTemporaryDir home_;
};

QUICK_TEST_MAIN_WITH_SETUP(ovrane_look_qml, LookQmlSetup)

#include "main.moc"
