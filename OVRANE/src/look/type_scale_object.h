// The text-style tokens for the views: the QML singleton `TypeScale` with one
// `textStyle` value per token, and the attached modifier `Typeset.style`,
// which applies a token to the text item it sits on:
//
//     Text { Typeset.style: TypeScale.body; color: OvranePalette.textPrimary }
//
// The modifier sets the font (the application font, or the code font for
// the code styles, at the token's size in logical pixels and its
// weight) and the tracking, and adds the token's line spacing between the
// lines of a text that has more than one; it leaves colour, alignment and
// every other property alone.
//
// On a container (a Column, a Row, any item) the style reaches every item
// inside, down the whole tree and to items added later, that has no
// `Typeset.style` of its own; an item with its own style hands that one on
// instead. Qt Quick texts do not inherit a font from the items around them,
// so the modifier sets each one. Views take their type only from the tokens,
// so a text's own style is the only font of its own it can have. Items outside
// the visual tree (a popup's contents) are not reached. GUI thread only.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtGui/QFont>
#include <QtQml/qqmlregistration.h>

#include "look/type_scale.h"

class QQmlEngine;
class QJSEngine;
class QQuickItem;

namespace ovrane::app {

// The font a style asks for (registers the application font on first use).
QFont fontFor(const TextStyle& style);
// Baseline-to-baseline distance of a multi-line text in `font` with `style`:
// the font's own line spacing plus the style's extra spacing.
qreal lineDistance(const QFont& font, const TextStyle& style);

class TextStyleValue {
    Q_GADGET
    QML_VALUE_TYPE(textStyle)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(qreal size READ size CONSTANT)
    Q_PROPERTY(qreal lineHeight READ lineHeight CONSTANT)
    Q_PROPERTY(qreal lineSpacing READ lineSpacing CONSTANT)
    Q_PROPERTY(int weight READ weight CONSTANT)
    Q_PROPERTY(qreal tracking READ tracking CONSTANT)
    Q_PROPERTY(bool monospaced READ monospaced CONSTANT)
    Q_PROPERTY(QFont font READ font CONSTANT)

public:
    TextStyleValue() = default;
    explicit TextStyleValue(const TextStyle& s) : style_(s) {}

    const TextStyle& style() const { return style_; }
    bool isNull() const { return style_.name.empty(); }
    QString name() const { return QString::fromUtf8(style_.name.data(), qsizetype(style_.name.size())); }
    qreal size() const { return style_.size; }
    qreal lineHeight() const { return style_.lineHeight; }
    qreal lineSpacing() const { return style_.lineSpacing(); }
    int weight() const { return int(style_.weight); }
    qreal tracking() const { return style_.tracking; }
    bool monospaced() const { return style_.monospaced; }
    QFont font() const { return fontFor(style_); }

    friend bool operator==(const TextStyleValue& a, const TextStyleValue& b) { return a.style_.name == b.style_.name; }
    friend bool operator!=(const TextStyleValue& a, const TextStyleValue& b) { return !(a == b); }

private:
    TextStyle style_{};
};

class TypeScaleObject : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(TypeScale)
    QML_SINGLETON

    Q_PROPERTY(ovrane::app::TextStyleValue display READ display CONSTANT)
    Q_PROPERTY(ovrane::app::TextStyleValue slogan READ slogan CONSTANT)
    Q_PROPERTY(ovrane::app::TextStyleValue title READ title CONSTANT)
    Q_PROPERTY(ovrane::app::TextStyleValue title2 READ title2 CONSTANT)
    Q_PROPERTY(ovrane::app::TextStyleValue bodyLarge READ bodyLarge CONSTANT)
    Q_PROPERTY(ovrane::app::TextStyleValue button READ button CONSTANT)
    Q_PROPERTY(ovrane::app::TextStyleValue body READ body CONSTANT)
    Q_PROPERTY(ovrane::app::TextStyleValue bodyStrong READ bodyStrong CONSTANT)
    Q_PROPERTY(ovrane::app::TextStyleValue callout READ callout CONSTANT)
    Q_PROPERTY(ovrane::app::TextStyleValue calloutStrong READ calloutStrong CONSTANT)
    Q_PROPERTY(ovrane::app::TextStyleValue subheadline READ subheadline CONSTANT)
    Q_PROPERTY(ovrane::app::TextStyleValue footnote READ footnote CONSTANT)
    Q_PROPERTY(ovrane::app::TextStyleValue footnoteStrong READ footnoteStrong CONSTANT)
    Q_PROPERTY(ovrane::app::TextStyleValue footnoteBold READ footnoteBold CONSTANT)
    Q_PROPERTY(ovrane::app::TextStyleValue sectionLabel READ sectionLabel CONSTANT)
    Q_PROPERTY(ovrane::app::TextStyleValue code READ code CONSTANT)
    Q_PROPERTY(ovrane::app::TextStyleValue codeSmall READ codeSmall CONSTANT)
    // The families themselves, for windows in the platform's controls that keep
    // the platform's sizes but take the application's faces.
    Q_PROPERTY(QString family READ family CONSTANT)
    Q_PROPERTY(QString codeFamily READ codeFamily CONSTANT)

public:
    static TypeScaleObject* create(QQmlEngine*, QJSEngine*);

    TextStyleValue display() const { return TextStyleValue(TypeScale::display); }
    TextStyleValue slogan() const { return TextStyleValue(TypeScale::slogan); }
    TextStyleValue title() const { return TextStyleValue(TypeScale::title); }
    TextStyleValue title2() const { return TextStyleValue(TypeScale::title2); }
    TextStyleValue bodyLarge() const { return TextStyleValue(TypeScale::bodyLarge); }
    TextStyleValue button() const { return TextStyleValue(TypeScale::button); }
    TextStyleValue body() const { return TextStyleValue(TypeScale::body); }
    TextStyleValue bodyStrong() const { return TextStyleValue(TypeScale::bodyStrong); }
    TextStyleValue callout() const { return TextStyleValue(TypeScale::callout); }
    TextStyleValue calloutStrong() const { return TextStyleValue(TypeScale::calloutStrong); }
    TextStyleValue subheadline() const { return TextStyleValue(TypeScale::subheadline); }
    TextStyleValue footnote() const { return TextStyleValue(TypeScale::footnote); }
    TextStyleValue footnoteStrong() const { return TextStyleValue(TypeScale::footnoteStrong); }
    TextStyleValue footnoteBold() const { return TextStyleValue(TypeScale::footnoteBold); }
    TextStyleValue sectionLabel() const { return TextStyleValue(TypeScale::sectionLabel); }
    TextStyleValue code() const { return TextStyleValue(TypeScale::code); }
    TextStyleValue codeSmall() const { return TextStyleValue(TypeScale::codeSmall); }
    QString family() const;
    QString codeFamily() const;
};

// The object behind `Typeset.style` on one item.
class TypesetAttached : public QObject {
    Q_OBJECT
    Q_PROPERTY(ovrane::app::TextStyleValue style READ style WRITE setStyle NOTIFY styleChanged)

public:
    explicit TypesetAttached(QObject* target);

    TextStyleValue style() const { return style_; }
    void setStyle(const TextStyleValue& style);
    // The style handed on by the nearest styled item around the target; it
    // applies while the target has no style of its own.
    void setInherited(const TextStyleValue& style);

signals:
    void styleChanged();

private slots:
    void applyLineSpacing();
    void childrenChanged();

private:
    TextStyleValue effective() const { return style_.isNull() ? inherited_ : style_; }
    void apply();
    // Hands the applied style on to every child item.
    void passOn();
    // False when `child` already had it.
    bool handOn(QQuickItem* child);

    QPointer<QObject> target_;
    TextStyleValue style_;      // set on this item
    TextStyleValue inherited_;  // from around it
    TextStyleValue applied_;    // what the item shows; a null style changes nothing
    QFont font_;
    bool followsChildren_ = false;
    qsizetype childCount_ = 0;  // child items at the last look
};

class Typeset : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Typeset is only used as the attached property Typeset.style")
    QML_ATTACHED(ovrane::app::TypesetAttached)

public:
    static TypesetAttached* qmlAttachedProperties(QObject* target) { return new TypesetAttached(target); }
};

}  // namespace ovrane::app
