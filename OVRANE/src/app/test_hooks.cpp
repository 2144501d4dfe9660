#include "app/test_hooks.h"

#include "core/chat_store.h"
#include "core/ovrane_app.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSaveFile>
#include <QtQuick/QQuickItem>

#include <cstdio>
#include <memory>

namespace ovrane::app {

void startTestQuestion(OvraneApp& app) {
    const QString path = qEnvironmentVariable("OVRANE_TEST_QUESTION_FILE");
    if (path.isEmpty()) return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return;
    ChatStore* store = app.store();
    auto reported = std::make_shared<bool>(false);
    QObject::connect(store, &ChatStore::turnsChanged, store, [store, reported] {
        if (*reported || store->turns().empty() || store->turns().back().text.empty()) return;
        *reported = true;
        std::fputs("ovrane-test: streaming\n", stdout);
        std::fflush(stdout);
    });
    store->setDraft(file.readAll().toStdString());
    store->send();
}

namespace {

void collect(QQuickItem* item, const QRectF& bounds, QStringList& out) {
    if (!item->isVisible() || item->opacity() <= 0) return;
    const QVariant text = item->property("text");
    const QMetaObject* meta = item->metaObject();
    // Texts, text fields, labels, and the labels of buttons and menu items
    // (a style's own instance of a type is named after it, "QQuickIconLabel_QML_39").
    const QString kind = QString::fromLatin1(meta->className());
    const bool textItem = meta->inherits(&QQuickItem::staticMetaObject) &&
                          (kind.startsWith(QLatin1String("QQuickText")) || kind.startsWith(QLatin1String("QQuickLabel")) ||
                           kind.startsWith(QLatin1String("QQuickIconLabel")));
    if (textItem && text.canConvert<QString>() && !text.toString().isEmpty()) {
        const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        if (r.intersects(bounds)) out << text.toString();
    }
    for (QQuickItem* child : item->childItems()) collect(child, bounds, out);
}

void placesOf(QQuickItem* item, QStringList& out) {
    if (!item->isVisible()) return;
    if (!item->objectName().isEmpty()) {
        const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        out << QStringList{item->objectName(), QString::number(r.x()), QString::number(r.y()),
                           QString::number(r.width()), QString::number(r.height())}
                   .join(u'\t');
    }
    for (QQuickItem* child : item->childItems()) placesOf(child, out);
}

}  // namespace

TextProbe::TextProbe(QObject* parent) : QObject(parent), folder_(qEnvironmentVariable("OVRANE_TEST_PROBE_DIR")) {
    timer_.setSingleShot(true);
    timer_.setInterval(150);
    connect(&timer_, &QTimer::timeout, this, &TextProbe::write);
}

void TextProbe::setWindow(QQuickWindow* window) {
    if (window_ == window) return;
    window_ = window;
    emit windowChanged();
    schedule();
}

void TextProbe::setWatch(const QVariant& watch) {
    watch_ = watch;
    emit watchChanged();
    schedule();
}

// A write already due covers this change too; one is never put off again, so
// a stream of changes (an answer streaming) still writes every moment.
void TextProbe::schedule() {
    if (!folder_.isEmpty() && !timer_.isActive()) timer_.start();
}

void TextProbe::write() {
    if (folder_.isEmpty() || !window_) return;
    QStringList texts;
    collect(window_->contentItem(), QRectF(QPointF(0, 0), window_->size()), texts);
    const QDir dir(folder_);
    QSaveFile file(dir.filePath(QStringLiteral("texts.txt")));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(texts.join(u'\n').toUtf8());
        file.commit();
    }
    // The item with the keyboard: its type, object name, label, identity and
    // the text an input method is composing in it, so that a test driven by
    // real keys can wait for the focus before the next key.
    QSaveFile focus(dir.filePath(QStringLiteral("focus.txt")));
    if (focus.open(QIODevice::WriteOnly)) {
        if (QQuickItem* item = window_->activeFocusItem()) {
            const QVariant label = item->property("text");
            focus.write(QStringList{QString::fromLatin1(item->metaObject()->className()), item->objectName(),
                                    label.canConvert<QString>() ? label.toString() : QString(),
                                    QString::number(quintptr(item), 16), item->property("preeditText").toString()}
                            .join(u'\t')
                            .toUtf8());
        }
        focus.commit();
    }
    // Where each shown, named item lies in the window (name, x, y, width,
    // height), for a test that clicks one.
    QStringList places;
    placesOf(window_->contentItem(), places);
    QSaveFile placesFile(dir.filePath(QStringLiteral("places.txt")));
    if (placesFile.open(QIODevice::WriteOnly)) {
        placesFile.write(places.join(u'\n').toUtf8());
        placesFile.commit();
    }
    const QImage picture = window_->grabWindow();
    if (!picture.isNull()) {
        QSaveFile png(dir.filePath(QStringLiteral("window.png")));
        if (png.open(QIODevice::WriteOnly) && picture.save(&png, "PNG")) png.commit();
    }
}

}  // namespace ovrane::app
