// Runs the answer views' QML tests (tst_*.qml beside this file) with the
// application's QML module and a helper singleton `AnswerTest`: a local HTTP
// server that counts the requests it gets, for the test that an answer's
// markup loads nothing. The copy guard's setting is written in a private home.
#include "private_home.h"

#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtQml/QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(OvranePlugin)

class AnswerTest : public QObject {
    Q_OBJECT
    Q_PROPERTY(int port READ port CONSTANT)
    Q_PROPERTY(int requests READ requests NOTIFY requestsChanged)

public:
    AnswerTest() {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (auto* socket = server_.nextPendingConnection()) {
                ++requests_;
                emit requestsChanged();
                socket->write("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
                socket->disconnectFromHost();
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    int port() const { return server_.serverPort(); }
    int requests() const { return requests_; }

signals:
    void requestsChanged();

private:
    QTcpServer server_;
    int requests_ = 0;
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        qmlRegisterSingletonType<AnswerTest>("AnswerTesting", 1, 0, "AnswerTest",
                                             [](QQmlEngine*, QJSEngine*) -> QObject* { return new AnswerTest; });
    }

private:
    ovrane::app::testing::PrivateHome home_;
};

QUICK_TEST_MAIN_WITH_SETUP(ovrane_answer_qml_tests, Setup)

#include "main.moc"
