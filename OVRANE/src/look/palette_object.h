// The colour tokens for the views, as the QML singleton `OvranePalette`
// (QtQuick already exports a type named Palette, which would shadow ours in
// the module's own files). Every colour resolves for the one appearance in
// force for the application; when the appearance changes all bindings to the
// tokens are re-evaluated, so views never pick light or dark values themselves.
// One instance per process, used on the GUI thread only.
//
// A page that must look the same whatever the theme (the dark brand page)
// makes its own `FixedPalette`, the same tokens held at one appearance, and
// hands it to what it draws.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QPalette>
#include <QtQml/qqmlregistration.h>

#include "look/palette.h"

class QQmlEngine;
class QJSEngine;

namespace ovrane::app {

QColor toQColor(uint32_t argb);

// The application palette of an appearance, from the tokens, for the windows
// drawn in the platform's own style (settings, licences), so that they follow
// the theme as well.
QPalette platformPalette(Appearance a);

// The tokens resolved for one appearance; the two palettes below decide which.
class PaletteTokens : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

    Q_PROPERTY(bool dark READ dark NOTIFY appearanceChanged)
    Q_PROPERTY(QColor canvas READ canvas NOTIFY appearanceChanged)
    Q_PROPERTY(QColor panel READ panel NOTIFY appearanceChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY appearanceChanged)
    Q_PROPERTY(QColor surfaceAlt READ surfaceAlt NOTIFY appearanceChanged)
    Q_PROPERTY(QColor bubble READ bubble NOTIFY appearanceChanged)
    Q_PROPERTY(QColor well READ well NOTIFY appearanceChanged)
    Q_PROPERTY(QColor border READ border NOTIFY appearanceChanged)
    Q_PROPERTY(QColor textTertiary READ textTertiary NOTIFY appearanceChanged)
    Q_PROPERTY(QColor textPrimary READ textPrimary NOTIFY appearanceChanged)
    Q_PROPERTY(QColor textSecondary READ textSecondary NOTIFY appearanceChanged)
    Q_PROPERTY(QColor gutter READ gutter NOTIFY appearanceChanged)
    Q_PROPERTY(QColor accent READ accent NOTIFY appearanceChanged)
    Q_PROPERTY(QColor accentStrong READ accentStrong NOTIFY appearanceChanged)
    Q_PROPERTY(QColor accentSoft READ accentSoft NOTIFY appearanceChanged)
    Q_PROPERTY(QColor onAccent READ onAccent NOTIFY appearanceChanged)
    Q_PROPERTY(QColor amber READ amber NOTIFY appearanceChanged)
    Q_PROPERTY(QColor amberSoft READ amberSoft NOTIFY appearanceChanged)
    Q_PROPERTY(QColor red READ red NOTIFY appearanceChanged)
    Q_PROPERTY(QColor redSoft READ redSoft NOTIFY appearanceChanged)
    Q_PROPERTY(QColor statusAccent READ statusAccent NOTIFY appearanceChanged)
    Q_PROPERTY(QColor codeAccent READ codeAccent NOTIFY appearanceChanged)
    Q_PROPERTY(QColor orbInk READ orbInk NOTIFY appearanceChanged)
    Q_PROPERTY(QColor orbAmber READ orbAmber NOTIFY appearanceChanged)
    Q_PROPERTY(QColor orbTeal READ orbTeal NOTIFY appearanceChanged)
    Q_PROPERTY(QColor orbTealBright READ orbTealBright NOTIFY appearanceChanged)
    Q_PROPERTY(QColor orbWarm READ orbWarm NOTIFY appearanceChanged)
    Q_PROPERTY(QColor orbFill READ orbFill NOTIFY appearanceChanged)
    Q_PROPERTY(QColor orbFillRaised READ orbFillRaised NOTIFY appearanceChanged)
    Q_PROPERTY(QColor orbShade READ orbShade NOTIFY appearanceChanged)
    Q_PROPERTY(QColor orbGlow READ orbGlow NOTIFY appearanceChanged)

public:
    Appearance appearance() const { return appearance_; }
    bool dark() const { return appearance_ == Appearance::dark; }

    QColor color(const ColorToken& token) const { return toQColor(token.value(appearance_)); }

    QColor canvas() const { return color(Palette::canvas); }
    QColor panel() const { return color(Palette::panel); }
    QColor surface() const { return color(Palette::surface); }
    QColor surfaceAlt() const { return color(Palette::surfaceAlt); }
    QColor bubble() const { return color(Palette::bubble); }
    QColor well() const { return color(Palette::well); }
    QColor border() const { return color(Palette::border); }
    QColor textTertiary() const { return color(Palette::textTertiary); }
    QColor textPrimary() const { return color(Palette::textPrimary); }
    QColor textSecondary() const { return color(Palette::textSecondary); }
    QColor gutter() const { return color(Palette::gutter); }
    QColor accent() const { return color(Palette::accent); }
    QColor accentStrong() const { return color(Palette::accentStrong); }
    QColor accentSoft() const { return color(Palette::accentSoft); }
    QColor onAccent() const { return color(Palette::onAccent); }
    QColor amber() const { return color(Palette::amber); }
    QColor amberSoft() const { return color(Palette::amberSoft); }
    QColor red() const { return color(Palette::red); }
    QColor redSoft() const { return color(Palette::redSoft); }
    QColor statusAccent() const { return color(Palette::statusAccent); }
    QColor codeAccent() const { return color(Palette::codeAccent); }
    QColor orbInk() const { return color(Palette::orbInk); }
    QColor orbAmber() const { return color(Palette::orbAmber); }
    QColor orbTeal() const { return color(Palette::orbTeal); }
    QColor orbTealBright() const { return color(Palette::orbTealBright); }
    QColor orbWarm() const { return color(Palette::orbWarm); }
    QColor orbFill() const { return color(Palette::orbFill); }
    QColor orbFillRaised() const { return color(Palette::orbFillRaised); }
    QColor orbShade() const { return color(Palette::orbShade); }
    QColor orbGlow() const { return color(Palette::orbGlow); }

signals:
    void appearanceChanged();

protected:
    explicit PaletteTokens(QObject* parent = nullptr) : QObject(parent) {}
    // No signal when the appearance stays the same.
    void changeAppearance(Appearance a);

private:
    Appearance appearance_ = Appearance::light;
};

// The application's palette: the appearance the theme puts in force.
class PaletteObject : public PaletteTokens {
    Q_OBJECT
    QML_NAMED_ELEMENT(OvranePalette)
    QML_SINGLETON

public:
    static PaletteObject& instance();
    // The QML engine's singleton is the process instance (never owned by QML).
    static PaletteObject* create(QQmlEngine*, QJSEngine*);

    // Recolours every view; no signal when the appearance stays the same.
    void setAppearance(Appearance a) { changeAppearance(a); }

private:
    PaletteObject() = default;
};

// The tokens held at one appearance, whatever the theme: "dark" or "light"
// (any other text keeps the current one). Light until told.
class FixedPalette : public PaletteTokens {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString appearance READ appearanceName WRITE setAppearanceName NOTIFY appearanceChanged)

public:
    explicit FixedPalette(QObject* parent = nullptr) : PaletteTokens(parent) {}
    QString appearanceName() const { return dark() ? QStringLiteral("dark") : QStringLiteral("light"); }
    void setAppearanceName(const QString& name);
};

}  // namespace ovrane::app
