#include "look/type_scale_object.h"

#include <QtGui/QFontMetricsF>
#include <QtQml/QJSEngine>
#include <QtQml/qqml.h>
#include <QtQuick/QQuickItem>

#include "look/ovrane_fonts.h"

namespace ovrane::app {

namespace {

QString styleName(FontWeight w) {
    switch (w) {
        case FontWeight::regular: return QStringLiteral("Regular");
        case FontWeight::semibold: return QStringLiteral("SemiBold");
        case FontWeight::bold: return QStringLiteral("Bold");
    }
    return QStringLiteral("Regular");
}

}  // namespace

QFont fontFor(const TextStyle& style) {
    QFont font;
    if (style.monospaced) {
        // The program's own code font, not the machine's "monospace", which may
        // name a proportional face or one whose Hangul breaks the columns.
        font = QFont(OvraneFonts::codeFamilyInUse());
        font.setStyleHint(QFont::Monospace);
        // Full hinting (a machine's fontconfig may ask for it) rounds each
        // glyph's advance on its own and breaks the columns; vertical hinting
        // keeps the design advances.
        font.setHintingPreference(QFont::PreferVerticalHinting);
        font.setWeight(QFont::Weight(int(style.weight)));
    } else {
        OvraneFonts::registered();
        font = QFont(QString::fromLatin1(OvraneFonts::family));
        // A weight face is chosen by its style name: asking for a weight of 700
        // would make Qt embolden the face a second time, as it judges boldness
        // by the variable file's default instance.
        if (OvraneFonts::hasWeightFaces())
            font.setStyleName(styleName(style.weight));
        else
            font.setWeight(QFont::Weight(int(style.weight)));
    }
    // Points of the original design are logical pixels here.
    font.setPixelSize(qMax(1, qRound(style.size)));
    font.setLetterSpacing(QFont::AbsoluteSpacing, style.tracking);
    return font;
}

qreal lineDistance(const QFont& font, const TextStyle& style) {
    return QFontMetricsF(font).lineSpacing() + style.lineSpacing();
}

TypeScaleObject* TypeScaleObject::create(QQmlEngine*, QJSEngine*) {
    // Styled text needs the application font: register it before the first style.
    OvraneFonts::registered();
    return new TypeScaleObject;
}

QString TypeScaleObject::family() const { return QString::fromLatin1(OvraneFonts::family); }

QString TypeScaleObject::codeFamily() const { return OvraneFonts::codeFamilyInUse(); }

TypesetAttached::TypesetAttached(QObject* target) : QObject(target), target_(target) {
    // Texts that wrap get their spacing when they reach a second line.
    if (target && target->metaObject()->indexOfSignal("lineCountChanged()") >= 0)
        connect(target, SIGNAL(lineCountChanged()), this, SLOT(applyLineSpacing()));
}

void TypesetAttached::setStyle(const TextStyleValue& style) {
    if (style == style_) return;
    style_ = style;
    apply();
    emit styleChanged();
}

void TypesetAttached::setInherited(const TextStyleValue& style) {
    if (style == inherited_) return;
    inherited_ = style;
    apply();
}

void TypesetAttached::apply() {
    const TextStyleValue style = effective();
    if (!target_ || style.isNull() || style == applied_) return;
    applied_ = style;
    font_ = fontFor(applied_.style());
    if (target_->metaObject()->indexOfProperty("font") >= 0) target_->setProperty("font", font_);
    applyLineSpacing();
    passOn();
}

void TypesetAttached::passOn() {
    auto* item = qobject_cast<QQuickItem*>(target_.data());
    if (!item || applied_.isNull()) return;
    if (!followsChildren_) {
        // Children that come later (a Repeater's, a Loader's) get the style too.
        connect(item, &QQuickItem::childrenChanged, this, &TypesetAttached::childrenChanged);
        followsChildren_ = true;
    }
    const QList<QQuickItem*> children = item->childItems();
    childCount_ = children.size();
    for (QQuickItem* child : children) handOn(child);
}

void TypesetAttached::childrenChanged() {
    auto* item = qobject_cast<QQuickItem*>(target_.data());
    if (!item) return;
    const QList<QQuickItem*> children = item->childItems();
    const qsizetype before = childCount_;
    childCount_ = children.size();
    // Every change is seen as it happens, so a list that did not grow only
    // lost or reordered children. A child that joins comes last in the list;
    // handing it on alone keeps a long run of additions linear. If the last
    // child is not new after all, every child is looked at.
    if (children.size() <= before) return;
    if (children.size() == before + 1 && handOn(children.last())) return;
    for (QQuickItem* child : children) handOn(child);
}

bool TypesetAttached::handOn(QQuickItem* child) {
    auto* typeset = qobject_cast<TypesetAttached*>(qmlAttachedPropertiesObject<Typeset>(child));
    if (!typeset || typeset->inherited_ == applied_) return false;
    typeset->setInherited(applied_);
    return true;
}

void TypesetAttached::applyLineSpacing() {
    if (!target_ || applied_.isNull()) return;
    const QMetaObject* meta = target_->metaObject();
    if (meta->indexOfProperty("lineHeightMode") < 0 || meta->indexOfProperty("lineHeight") < 0) return;
    // The spacing goes between lines only: a single line keeps the face's own
    // height, so one-line labels centre as they would without a style.
    enum { proportionalHeight = 0, fixedHeight = 1 };
    if (target_->property("lineCount").toInt() > 1) {
        target_->setProperty("lineHeightMode", int(fixedHeight));
        target_->setProperty("lineHeight", lineDistance(font_, applied_.style()));
    } else {
        target_->setProperty("lineHeightMode", int(proportionalHeight));
        target_->setProperty("lineHeight", 1.0);
    }
}

}  // namespace ovrane::app
