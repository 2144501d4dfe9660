// The main window's column rules for the views, as the QML singleton
// `WindowLayout` (the rules themselves are in window_rules.h).
#pragma once

#include "window/window_rules.h"

#include <QtCore/QObject>
#include <QtCore/QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace ovrane::app {

class WindowLayout : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(qreal sidebarMin MEMBER sidebarMin_ CONSTANT)
    Q_PROPERTY(qreal sidebarIdeal MEMBER sidebarIdeal_ CONSTANT)
    Q_PROPERTY(qreal sidebarMax MEMBER sidebarMax_ CONSTANT)
    Q_PROPERTY(qreal inspectorMin MEMBER inspectorMin_ CONSTANT)
    Q_PROPERTY(qreal inspectorIdeal MEMBER inspectorIdeal_ CONSTANT)
    Q_PROPERTY(qreal inspectorMax MEMBER inspectorMax_ CONSTANT)
    Q_PROPERTY(qreal conversationMin MEMBER conversationMin_ CONSTANT)
    Q_PROPERTY(qreal windowMinHeight MEMBER windowMinHeight_ CONSTANT)

public:
    using QObject::QObject;

    // `screenWidth`: the width of the screen the window is on, 0 when unknown.
    Q_INVOKABLE static qreal minimumWidth(bool inspectorShown, qreal screenWidth) {
        return window::minimumWindowWidth(inspectorShown, screenWidth);
    }
    // {sidebarShown, sidebar, inspectorShown, inspector}: the side columns in
    // a window `width` wide.
    Q_INVOKABLE static QVariantMap fit(qreal width, bool inspectorShown, qreal sidebar, qreal inspector) {
        const auto c = window::fitColumns(width, inspectorShown, sidebar, inspector);
        return {{QStringLiteral("sidebarShown"), c.sidebarShown},
                {QStringLiteral("sidebar"), c.sidebar},
                {QStringLiteral("inspectorShown"), c.inspectorShown},
                {QStringLiteral("inspector"), c.inspector}};
    }

private:
    qreal sidebarMin_ = window::sidebarMin;
    qreal sidebarIdeal_ = window::sidebarIdeal;
    qreal sidebarMax_ = window::sidebarMax;
    qreal inspectorMin_ = window::inspectorMin;
    qreal inspectorIdeal_ = window::inspectorIdeal;
    qreal inspectorMax_ = window::inspectorMax;
    qreal conversationMin_ = window::conversationMin;
    qreal windowMinHeight_ = window::windowMinHeight;
};

}  // namespace ovrane::app
