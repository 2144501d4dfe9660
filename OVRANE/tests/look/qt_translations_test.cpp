// Qt's own dialog buttons read in Korean once the program installs Qt's
// Korean translations, as a Qt Quick dialog's button box shows them.
#include <QtCore/QCoreApplication>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>

#include <gtest/gtest.h>

#include <memory>

#include "look/qt_translations.h"

namespace ovrane::app {
namespace {

TEST(QtTranslations, DialogButtonsReadInKorean) {
    ASSERT_TRUE(QtTranslations::install());
    EXPECT_TRUE(QtTranslations::install());  // once; a second call changes nothing

    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import QtQuick.Controls
        DialogButtonBox {
            standardButtons: DialogButtonBox.Open | DialogButtonBox.Save | DialogButtonBox.Cancel
                             | DialogButtonBox.Close | DialogButtonBox.Ok | DialogButtonBox.Yes | DialogButtonBox.No
        })", QUrl());
    std::unique_ptr<QObject> box(component.create());
    ASSERT_TRUE(box) << component.errorString().toStdString();
    QStringList texts;
    for (QQuickItem* button : qobject_cast<QQuickItem*>(box.get())->findChildren<QQuickItem*>())
        if (button->metaObject()->indexOfProperty("checkable") >= 0) texts << button->property("text").toString();
    texts.sort();
    QStringList expected{QStringLiteral("열기"), QStringLiteral("저장"), QStringLiteral("취소"), QStringLiteral("닫기"),
                         QStringLiteral("확인"), QStringLiteral("예"), QStringLiteral("아니요")};
    expected.sort();
    EXPECT_EQ(texts, expected) << texts.join(u',').toStdString();
}

}  // namespace
}  // namespace ovrane::app
