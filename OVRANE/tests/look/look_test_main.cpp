// The look tests run under a QGuiApplication (offscreen, software rendering),
// with the user's settings and home in a private temporary folder.
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(OvranePlugin)

int main(int argc, char* argv[]) {
    ::testing::InitGoogleTest(&argc, argv);
    // Also when ctest lists the tests, which it does without the test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/config")));
    // No desktop preference leaks in from the machine running the tests.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(home.path()) + "/no-bus");
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("OVRANE"));
    return RUN_ALL_TESTS();
}
