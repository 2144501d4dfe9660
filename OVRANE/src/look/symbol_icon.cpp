#include "look/symbol_icon.h"

#include <QtGui/QPainter>

#include <algorithm>

#include "look/palette_object.h"
#include "look/symbol_painter.h"

namespace ovrane::app {

SymbolIcon::SymbolIcon(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    updateSize();
    // An unset colour follows the appearance.
    connect(&PaletteObject::instance(), &PaletteObject::appearanceChanged, this, [this] {
        if (!color_.isValid()) update();
    });
}

void SymbolIcon::setName(const QString& name) {
    if (name == name_) return;
    name_ = name;
    update();
    emit changed();
}

void SymbolIcon::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
    emit changed();
}

void SymbolIcon::setPointSize(qreal size) {
    if (qFuzzyCompare(size, pointSize_) || !(size > 0)) return;
    pointSize_ = size;
    updateSize();
    update();
    emit changed();
}

void SymbolIcon::setWeight(int weight) {
    if (weight == weight_) return;
    weight_ = weight;
    update();
    emit changed();
}

bool SymbolIcon::known() const { return symbolNames().contains(name_); }

void SymbolIcon::updateSize() {
    const qreal side = pointSize_ * boxPerPoint;
    setImplicitSize(side, side);
}

void SymbolIcon::paint(QPainter* painter) {
    const QColor c = color_.isValid() ? color_ : PaletteObject::instance().textPrimary();
    // A larger frame centres the symbol at its own size, as a frame around a
    // symbol of some font size does; a smaller one shrinks it to fit.
    const qreal side = std::min({pointSize_ * boxPerPoint, width(), height()});
    const QRectF box(0, 0, side, side);
    paintSymbol(*painter, name_, box.translated(QPointF(width(), height()) / 2 - box.center()), c, weight_);
}

}  // namespace ovrane::app
