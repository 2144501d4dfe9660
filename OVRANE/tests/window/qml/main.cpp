// Runs the main window's QML tests (tst_*.qml beside this file) with the
// application's QML module and a helper singleton `WindowTest`: a conversation
// store over a scripted engine whose answers the test holds and releases, real
// key events for a window, and scratch folders; the settings in a private home.
#include "core/chat_store.h"
#include "private_home.h"
#include "scripted_engine.h"

#include <QtCore/QDir>
#include <QtCore/QObject>
#include <QtCore/QTemporaryDir>
#include <QtGui/QInputMethodEvent>
#include <QtQml/QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuickTest/quicktest.h>
#include <QtTest/QTest>

#include <memory>

Q_IMPORT_QML_PLUGIN(OvranePlugin)

using namespace ovrane;
using namespace ovrane::app;

class WindowTest : public QObject {
    Q_OBJECT
    Q_PROPERTY(ovrane::app::ChatStore* store READ store NOTIFY storeChanged)

public:
    ChatStore* store() const { return store_.get(); }
    // Keeps the picture of `item` as drawn in its window in the build folder
    // (artifacts/window/<name>.png), to be looked at; true when it was written.
    Q_INVOKABLE bool keepPicture(QQuickItem* item, const QString& name) {
        if (!item || !item->window()) return false;
        const QImage window = item->window()->grabWindow();
        const qreal ratio = window.devicePixelRatio();
        const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        const QRect area(QPointF(r.topLeft() * ratio).toPoint(), QPointF(r.bottomRight() * ratio).toPoint());
        QDir().mkpath(QStringLiteral(OVRANE_WINDOW_ARTIFACTS));
        return window.copy(area).save(QStringLiteral(OVRANE_WINDOW_ARTIFACTS "/") + name + QStringLiteral(".png"));
    }

    // A new conversation over a new scripted engine.
    Q_INVOKABLE void reset(bool preview) {
        gate_ = std::make_shared<testing::Gate>();
        engine_ = std::make_shared<testing::ScriptedEngine>(preview);
        store_ = std::make_unique<ChatStore>(engine_);
        emit storeChanged();
    }
    // The next answer streams a stage and `token`, then waits for release().
    Q_INVOKABLE void holdNextAnswer(const QString& token) {
        gate_ = std::make_shared<testing::Gate>();
        engine_->push({AnswerEvent::stage(AnswerStage::write, "답을 쓰는 중이에요"), AnswerEvent::token(token.toStdString()), gate_});
    }
    Q_INVOKABLE void release() { gate_->open(); }
    Q_INVOKABLE int asked() const { return int(engine_->calls().size()); }
    Q_PROPERTY(QString lastQuestion READ lastQuestion NOTIFY storeChanged)
public:
    Q_INVOKABLE QString lastQuestion() const {
        const auto calls = engine_->calls();
        return calls.empty() ? QString() : QString::fromStdString(calls.back().question);
    }
    Q_INVOKABLE QUrl makeFolder(const QString& name) {
        QDir(scratch_.path()).mkpath(name);
        return QUrl::fromLocalFile(scratch_.filePath(name));
    }
    Q_INVOKABLE void keyClick(QQuickWindow* window, int key, int modifiers) {
        QTest::keyClick(window, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    }
    // What an input method sends to the focused item: `commit` joins the
    // text, `preedit` is the syllable still being composed (empty ends it).
    Q_INVOKABLE void inputMethod(QQuickWindow* window, const QString& preedit, const QString& commit) {
        QObject* target = window->focusObject();
        if (!target) return;
        QList<QInputMethodEvent::Attribute> attributes;
        attributes << QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, int(preedit.size()), 1);
        QInputMethodEvent event(preedit, attributes);
        event.setCommitString(commit);
        QCoreApplication::sendEvent(target, &event);
    }
    // `held` goes down, `other` is clicked, `held` comes up.
    Q_INVOKABLE void keyPressRelease(QQuickWindow* window, int held, int other) {
        QTest::keyPress(window, Qt::Key(held));
        QTest::keyClick(window, Qt::Key(other), Qt::AltModifier);
        QTest::keyRelease(window, Qt::Key(held));
    }
    // ASCII text, one key click per character.
    Q_INVOKABLE void keyClicks(QQuickWindow* window, const QString& text) {
        for (QChar c : text) QTest::keyClick(window, c.toLatin1());
    }

signals:
    void storeChanged();

private:
    QTemporaryDir scratch_;
    std::shared_ptr<testing::Gate> gate_;
    std::shared_ptr<testing::ScriptedEngine> engine_;
    std::unique_ptr<ChatStore> store_;
};

class QmlTestSetup : public QObject {
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        static WindowTest* helper = [] {
            auto* h = new WindowTest;
            h->reset(false);
            qmlRegisterSingletonInstance("OvraneWindowTest", 1, 0, "WindowTest", h);
            return h;
        }();
        Q_UNUSED(helper);
    }

private:
    testing::PrivateHome home_;
};

QUICK_TEST_MAIN_WITH_SETUP(ovrane_window_qml, QmlTestSetup)

#include "main.moc"
