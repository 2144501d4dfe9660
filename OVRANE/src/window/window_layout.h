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

    Q_INVOKABLE static qreal minimumWidth(bool inspectorShown) { return window::minimumWindowWidth(inspectorShown); }
    Q_INVOKABLE static bool inspectorFits(qreal width) { return window::inspectorFits(width); }
    // {sidebar, inspector}: the side columns' widths in a window `width` wide.
    Q_INVOKABLE static QVariantMap fit(qreal width, bool inspectorShown, qreal sidebar, qreal inspector) {
        const auto c = window::fitColumns(width, inspectorShown, sidebar, inspector);
        return {{QStringLiteral("sidebar"), c.sidebar}, {QStringLiteral("inspector"), c.inspector}};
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
