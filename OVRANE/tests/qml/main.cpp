// Runs the QML tests (tst_*.qml beside this file) with the application's QML
// module linked in: `import Ovrane` works in them.
#include <QtCore/QObject>
#include <QtQml/QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(OvranePlugin)

class QmlTestSetup : public QObject {
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine* engine) { engine->addImportPath(QStringLiteral("qrc:/qt/qml")); }
};

QUICK_TEST_MAIN_WITH_SETUP(ovrane_qml, QmlTestSetup)

#include "main.moc"
