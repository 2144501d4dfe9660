#include "core/ovrane_app.h"
#include "test_support.h"

#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickWindow>

#include <gtest/gtest.h>

namespace {

// The main view compiles and comes up as a window over the application's
// store: a QML error anywhere in the module (a missing import, a typo in a
// binding) fails here first.
TEST(MainWindow, LoadsFromTheModule) {
    ovrane::testing::TempDir dir;
    ovrane::testing::ScopedEnv home{"HOME", dir.path().string()};
    ovrane::testing::ScopedEnv data{"OVRANE_DATA_DIR", (dir.path() / "data").string()};
    auto* app = new ovrane::app::OvraneApp(
        std::make_unique<ovrane::app::AppSettings>(QString::fromStdString((dir.path() / "settings.conf").string())),
        ovrane::app::EngineServices::system(), {QStringLiteral("-skipFirstRun")});
    qmlRegisterSingletonInstance<ovrane::app::OvraneApp>("Ovrane", 1, 0, "App", app);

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
    EXPECT_EQ(window->minimumSize(), QSize(720, 520));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

}  // namespace
