// The symbols the views name ("doc.on.doc", "checkmark.seal", "chevron.right",
// ...), drawn with QPainter paths from a 24-unit design grid, so that icons
// need no image files and take any token colour. Each symbol is drawn as
// strokes (or fills) of one colour whose width follows the weight.
#pragma once

#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QColor>

class QPainter;

namespace ovrane::app {

// Every symbol name the painter knows, sorted.
const QStringList& symbolNames();

// Draws the symbol `name` centred in `box` (scaled to the box's smaller side)
// in `color` at `weight` (400 regular, 600 semibold, 700 bold). False, and
// nothing drawn, for a name it does not know.
bool paintSymbol(QPainter& painter, const QString& name, const QRectF& box, const QColor& color, int weight = 400);

}  // namespace ovrane::app
