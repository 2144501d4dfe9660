// A symbol as a QML item: `SymbolIcon { name: "doc.on.doc"; color: ...;
// pointSize: 11; weight: Font.DemiBold }`. Its size follows `pointSize` the
// way a symbol follows the font size it is set in; an unknown name draws
// nothing. Decoration only: it carries no accessible text of its own.
#pragma once

#include <QtGui/QColor>
#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickPaintedItem>

namespace ovrane::app {

class SymbolIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    // Unset (invalid) draws in the primary text token of the appearance in force.
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    Q_PROPERTY(qreal pointSize READ pointSize WRITE setPointSize NOTIFY changed)
    Q_PROPERTY(int weight READ weight WRITE setWeight NOTIFY changed)
    Q_PROPERTY(bool known READ known NOTIFY changed)

public:
    // The platform's default symbol size is that of body text.
    static constexpr qreal defaultPointSize = 13;
    // A symbol's box is a little taller than the font size it is set in.
    static constexpr qreal boxPerPoint = 1.25;

    explicit SymbolIcon(QQuickItem* parent = nullptr);

    QString name() const { return name_; }
    void setName(const QString& name);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    qreal pointSize() const { return pointSize_; }
    void setPointSize(qreal size);
    int weight() const { return weight_; }
    void setWeight(int weight);
    bool known() const;

    void paint(QPainter* painter) override;

signals:
    void changed();

private:
    void updateSize();

    QString name_;
    QColor color_;
    qreal pointSize_ = defaultPointSize;
    int weight_ = 400;
};

}  // namespace ovrane::app
