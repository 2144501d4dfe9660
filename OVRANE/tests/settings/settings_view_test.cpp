// The settings window's view over the user's settings file: the copy-guard
// switch and the folder reset buttons write through, each write announced once.
#include "app_settings.h"

#include <QtCore/QSettings>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace ovrane::app {
namespace {

TEST(SettingsView, SwitchAndResetButtonsWriteTheSettingsFile) {
    AppSettings settings;
    settings.setModelFolder(QStringLiteral("/chosen/model"));
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData("import Ovrane\nSettingsView { width: 480; height: 900 }", QUrl());
    std::unique_ptr<QObject> view(component.createWithInitialProperties({{"settings", QVariant::fromValue(&settings)}}));
    ASSERT_TRUE(view) << component.errorString().toStdString();

    auto* guard = view->findChild<QObject*>(QStringLiteral("copyGuard"));
    ASSERT_TRUE(guard);
    EXPECT_TRUE(guard->property("checked").toBool());
    guard->setProperty("checked", false);
    QMetaObject::invokeMethod(guard, "toggled");
    QSettings file(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("OVRANE"), QStringLiteral("OVRANE"));
    file.sync();
    EXPECT_TRUE(file.value("copyGuardOff").toBool());

    auto* reset = view->findChild<QObject*>(QStringLiteral("modelReset"));
    ASSERT_TRUE(reset);
    EXPECT_TRUE(reset->property("visible").toBool());
    auto* note = view->findChild<QObject*>(QStringLiteral("modelNote"));
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->property("text").toString().startsWith(QStringLiteral("모델이 없어서")));
    QSignalSpy changed(&settings, &AppSettings::modelFolderChanged);
    QMetaObject::invokeMethod(reset, "clicked");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(settings.modelFolder(), QString());
    EXPECT_FALSE(reset->property("visible").toBool());
}

}  // namespace
}  // namespace ovrane::app
