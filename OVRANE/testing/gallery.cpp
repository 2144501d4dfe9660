/*
 * Takes a command line to one PNG of a QML view and a line of JSON about it. The steps depend on
 * their order: the environment is set before the application object exists, the options are
 * checked before anything is loaded, and the font and theme are in place before any QML is built.
 * The view is then created inside a frame in a window, measured if no height was given, drawn
 * until its layout has settled, and grabbed. Failures found here leave through one helper that
 * pairs a message with an exit status.
 */
#include "gallery.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

#include <cstdio>
#include <memory>

#include "gallery_conversation.h"
#include "gallery_downloads.h"
#include "look/ovrane_fonts.h"
#include "look/palette_object.h"
#include "look/symbol_painter.h"
#include "look/theme_controller.h"
#include "look/type_scale.h"

namespace ovrane::app::gallery {

namespace {

constexpr int maxSide = 8192;  // a picture larger than this is a mistake, not a view

// Hands the status back so that a caller can report and leave in one statement. The message goes
// to standard error, which keeps standard output for the JSON line.
int fail(int status, const QString& message) {
    std::fprintf(stderr, "ovrane-gallery: %s\n", qPrintable(message));
    return status;
}

QString errorsOf(const QQmlComponent& c) {
    QStringList lines;
    for (const auto& e : c.errors()) lines << e.toString();
    return lines.join(u'\n');
}

}  // namespace

int run(int argc, char* argv[]) {
    // Offscreen and the software renderer unless the caller chose otherwise:
    // the same pixels on every machine, no display needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
    // Views (and the theme) write settings: they go to a private folder, never
    // to the user's.
    QTemporaryDir settingsHome;
    if (!settingsHome.isValid()) return fail(1, QStringLiteral("cannot make a temporary folder"));
    // Settings look this variable up when they are opened, so it has to be set before the
    // application object and the views exist. The folder is deleted with settingsHome, which is
    // declared before the application, engine and window and therefore goes after them.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settingsHome.path()));
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("OVRANE"));

    QCommandLineParser args;
    args.setApplicationDescription(QStringLiteral("Renders one view of OVRANE offscreen to a PNG."));
    args.addHelpOption();
    const QCommandLineOption component({QStringLiteral("component")}, QStringLiteral("View to render."), QStringLiteral("name"));
    const QCommandLineOption fixture({QStringLiteral("fixture")}, QStringLiteral("JSON object of initial properties."), QStringLiteral("file"));
    const QCommandLineOption theme({QStringLiteral("theme")}, QStringLiteral("dawn, night or system."), QStringLiteral("theme"), QStringLiteral("dawn"));
    const QCommandLineOption width({QStringLiteral("width")}, QStringLiteral("Width in pixels."), QStringLiteral("n"), QStringLiteral("480"));
    const QCommandLineOption height({QStringLiteral("height")}, QStringLiteral("Height in pixels (default: the view's own)."), QStringLiteral("n"));
    const QCommandLineOption out({QStringLiteral("out")}, QStringLiteral("PNG file to write."), QStringLiteral("file"));
    const QCommandLineOption resources({QStringLiteral("resources")}, QStringLiteral("Folder to take the application font from."), QStringLiteral("dir"));
    args.addOptions({component, fixture, theme, width, height, out, resources});
    // Ends the program itself for --help or an unknown option, so the checks below see only
    // options that were declared.
    args.process(app);

    if (!args.isSet(component) || !args.isSet(out)) return fail(2, QStringLiteral("--component and --out are required"));
    const auto chosenTheme = OvraneTheme::fromRaw(args.value(theme).toStdString());
    if (!chosenTheme) return fail(2, QStringLiteral("unknown theme: ") + args.value(theme));
    bool ok = false;
    const int w = args.value(width).toInt(&ok);
    if (!ok || w < 1 || w > maxSide) return fail(2, QStringLiteral("--width must be 1..8192"));
    // Zero means that no height was given. It cannot clash with a given one, since the check below
    // refuses anything under 1.
    int h = 0;
    if (args.isSet(height)) {
        h = args.value(height).toInt(&ok);
        if (!ok || h < 1 || h > maxSide) return fail(2, QStringLiteral("--height must be 1..8192"));
    }
    QVariantMap properties;
    if (args.isSet(fixture)) {
        QFile file(args.value(fixture));
        if (!file.open(QIODevice::ReadOnly)) return fail(2, QStringLiteral("cannot read ") + file.fileName());
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
        // A syntax error leaves a null document, which is not an object either, so this one test
        // covers both broken JSON and a valid array.
        if (!doc.isObject()) return fail(2, QStringLiteral("the fixture is not a JSON object: ") + error.errorString());
        properties = doc.object().toVariantMap();
    }

    // The folder has to be chosen before the font is asked for. A font that did not register does
    // not stop the run; it only shows in the report.
    if (args.isSet(resources)) OvraneFonts::setResourceFolder(args.value(resources));
    const bool fontRegistered = OvraneFonts::registered();
    // Applied as the application applies it (tokens and the platform palette).
    ThemeController::instance().setTheme(*chosenTheme);

    // Conversations in a chosen state, for pictures of the main window.
    qmlRegisterType<GalleryConversation>("OvraneGallery", 1, 0, "GalleryConversation");
    // Content installers in a chosen state, for pictures of the download card.
    qmlRegisterType<GalleryDownloads>("OvraneGallery", 1, 0, "GalleryDownloads");
    // Declared before the component, window and items because locals are destroyed in reverse
    // order, and the engine must outlive what it created.
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent view(&engine);
    const QString name = args.value(component);
    // A bare type name is pasted into QML source further down, so it may hold only letters, digits
    // and underscores after a capital. PrimaryButton passes; primaryButton or a name with braces
    // or spaces does not.
    static const QRegularExpression typeName(QStringLiteral("^[A-Z][A-Za-z0-9_]*$"));
    if (name == QLatin1String("swatches")) {
        view.loadUrl(QUrl(QStringLiteral("qrc:/gallery/Swatches.qml")));
        // Names given in the fixture win; the full list is only the default. The other two sheets
        // follow the same rule.
        if (!properties.contains(QStringLiteral("tokenNames"))) {
            QStringList names;
            for (const ColorToken& t : Palette::all) names << QString::fromLatin1(t.name.data(), qsizetype(t.name.size()));
            properties.insert(QStringLiteral("tokenNames"), names);
        }
    } else if (name == QLatin1String("text-styles")) {
        view.loadUrl(QUrl(QStringLiteral("qrc:/gallery/TextStyles.qml")));
        if (!properties.contains(QStringLiteral("styleNames"))) {
            QStringList names;
            for (const TextStyle& s : TypeScale::all) names << QString::fromLatin1(s.name.data(), qsizetype(s.name.size()));
            properties.insert(QStringLiteral("styleNames"), names);
        }
    } else if (name == QLatin1String("symbols")) {
        view.loadUrl(QUrl(QStringLiteral("qrc:/gallery/Symbols.qml")));
        if (!properties.contains(QStringLiteral("names"))) properties.insert(QStringLiteral("names"), symbolNames());
    } else if (name.endsWith(QLatin1String(".qml"))) {
        view.loadUrl(QUrl::fromLocalFile(name));
    } else if (typeName.match(name).hasMatch()) {
        // For PrimaryButton the source is the two imports and "PrimaryButton {}". The URL names no
        // real file; it gives error messages a name and relative paths a base.
        view.setData("import QtQuick\nimport Ovrane\n" + name.toUtf8() + " {}\n",
                     QUrl(QStringLiteral("qrc:/gallery/") + name + QStringLiteral("View.qml")));
    } else {
        return fail(2, QStringLiteral("not a view name: ") + name);
    }
    while (view.isLoading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    if (!view.isReady()) return fail(1, errorsOf(view));

    QQuickWindow window;
    // Read after the theme was set, so transparent parts of the view show that theme's background.
    window.setColor(PaletteObject::instance().canvas());
    QQmlComponent frameComponent(&engine, QUrl(QStringLiteral("qrc:/gallery/Frame.qml")));
    std::unique_ptr<QQuickItem> frame(qobject_cast<QQuickItem*>(frameComponent.create()));
    if (!frame) return fail(1, errorsOf(frameComponent));
    // This sets the visual parent only. The unique_ptr still owns the frame, and the same holds
    // for the view's item below.
    frame->setParentItem(window.contentItem());

    // Initial properties are set before creation completes, so required properties are satisfied
    // and the view's completion handlers already see the fixture.
    std::unique_ptr<QObject> object(view.createWithInitialProperties(properties, engine.rootContext()));
    auto* item = qobject_cast<QQuickItem*>(object.get());
    // Two failures meet here: an object was made but is no visual item, or nothing was made and
    // the component knows why.
    if (!item) return fail(1, object ? QStringLiteral("the view is not an item") : errorsOf(view));
    item->setParentItem(frame.get());
    item->setWidth(w);
    // The width is fixed before the height is measured, because wrapped text gets its height from
    // the width. The height of 1 is a placeholder until then.
    window.resize(w, h > 0 ? h : 1);
    window.show();
    if (h == 0) {
        // Positioners and repeaters settle their size in the first frame's
        // polish: draw once, then take the view's own height.
        window.grabWindow();
        const qreal own = item->implicitHeight() > 0 ? item->implicitHeight() : item->height();
        // Rounds up so that a fractional last row is not cut off: 120.4 becomes 121. A view
        // without any height still gets 1 pixel, and a huge one stops at maxSide.
        h = qBound(1, qCeil(own), maxSide);
    }
    item->setHeight(h);
    frame->setSize(QSizeF(w, h));
    window.resize(w, h);
    // Popups place and lay themselves out over the frames after the window
    // takes its size: draw once and let that settle before the picture.
    window.grabWindow();
    QCoreApplication::processEvents();
    const QImage picture = window.grabWindow();
    if (picture.isNull() || !picture.save(args.value(out), "PNG")) return fail(1, QStringLiteral("cannot write ") + args.value(out));

    // The size is read from the picture rather than from w and h, so it tells what was really
    // written. The theme is the one asked for and may be "system"; the appearance tells whether
    // that came out dark or light.
    const QJsonObject report{
        {QStringLiteral("out"), args.value(out)},
        {QStringLiteral("width"), picture.width()},
        {QStringLiteral("height"), picture.height()},
        {QStringLiteral("theme"), QString::fromStdString(std::string(chosenTheme->raw()))},
        {QStringLiteral("appearance"), PaletteObject::instance().dark() ? QStringLiteral("dark") : QStringLiteral("light")},
        {QStringLiteral("fontRegistered"), fontRegistered},
    };
    std::printf("%s\n", QJsonDocument(report).toJson(QJsonDocument::Compact).constData());
    return 0;
}

}  // namespace ovrane::app::gallery
