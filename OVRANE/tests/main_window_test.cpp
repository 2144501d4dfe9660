#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickWindow>

#include <gtest/gtest.h>

namespace {

// The main view compiles and comes up as a window: a QML error anywhere in the
// module (a missing import, a typo in a binding) fails here first.
TEST(MainWindow, LoadsFromTheModule) {
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QStringList errors;
    QObject::connect(&engine, &QQmlEngine::warnings, [&](const QList<QQmlError>& list) {
        for (const auto& e : list) errors << e.toString();
    });
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Ovrane/Main.qml")));
    ASSERT_EQ(engine.rootObjects().size(), 1) << errors.join(u'\n').toStdString();
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().front());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), QStringLiteral("OVRANE"));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

}  // namespace
