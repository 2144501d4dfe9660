/*
 * Keeps main-thread copies of the installer's state, revision and running flag, and turns the
 * installer's calls into signals for the views. A change travels from the observer through a
 * queued call to refresh, which compares a new reading with the stored one. Packs travel to the
 * views as maps and come back through fromList, which trusts only their ids. Ending the run
 * detaches the observer and clears the shared alive flag, so calls already queued do nothing.
 */
#include "core/content_installer_model.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QVariantMap>
#include <QtQml/QJSEngine>

#include "core/content_folders.h"
#include "core/sleep_inhibitor.h"

namespace ovrane::app {

ContentInstallerModel::ContentInstallerModel(content::ContentInstaller& installer, QObject* parent)
    : QObject(parent), installer_(installer) {
    // The closure holds its own share of the alive flag, so the flag can still be read after the
    // model is gone. It is tested inside the queued call, on the thread that also clears it, so
    // the test and the refresh cannot be split by a destruction.
    installer_.setObserver([alive = alive_, self = this] {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;  // the process is leaving
        QMetaObject::invokeMethod(
            app,
            [alive, self] {
                if (*alive) self->refresh();
            },
            Qt::QueuedConnection);
    });
    // Virtual calls do not reach a derived class during construction, and the qualified name says
    // so. An overriding read takes effect at the next refresh.
    Reading now = ContentInstallerModel::read();
    state_ = std::move(now.state);
    revision_ = now.revision;
    running_ = now.running;
}

ContentInstallerModel::~ContentInstallerModel() {
    // The observer goes first so that no further calls are posted; the flag then silences those
    // still waiting in the event queue.
    installer_.setObserver(nullptr);
    *alive_ = false;
}

namespace {
// The shared model once made; main thread only.
ContentInstallerModel* sharedModel = nullptr;
}  // namespace

ContentInstallerModel& ContentInstallerModel::shared() {
    if (!sharedModel) {
        // The process's one installer, over the shipped catalog and the
        // program's own folder tests.
        static content::ContentInstaller installer(content::ContentCatalog::main(),
                                                   contentEnvironment(EngineServices::system()));
        // The model is never deleted, so its destructor cannot touch the static installer after
        // process exit has destroyed it.
        sharedModel = new ContentInstallerModel(installer);
        // The computer does not go to sleep in the middle of a download.
        keepAwakeWhile(sharedModel, &ContentInstallerModel::runningChanged, &ContentInstallerModel::running);
        sharedModel->endRunOnQuit(quitLimit);
    }
    return *sharedModel;
}

void ContentInstallerModel::endSharedRun(std::chrono::milliseconds limit) {
    if (sharedModel) sharedModel->endRun(limit);
}

void ContentInstallerModel::endRun(std::chrono::milliseconds limit) {
    // Cancelling only asks the run to stop, so the wait must follow it. The wait blocks the
    // calling thread for up to the limit.
    installer_.cancel();
    installer_.waitFor(limit);
    // Nothing is refreshed here: a revision moved now would rebuild the engine
    // while the process leaves. A sleep inhibitor still held ends with the process.
    installer_.setObserver(nullptr);
    *alive_ = false;
}

void ContentInstallerModel::endRunOnQuit(std::chrono::milliseconds limit) {
    // With no application object there is no quit signal to follow, and nothing is connected.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this, limit] { endRun(limit); });
}

ContentInstallerModel* ContentInstallerModel::create(QQmlEngine*, QJSEngine*) {
    ContentInstallerModel* model = &shared();
    // Without this the QML engine could take the returned object as its own and delete it, leaving
    // the shared pointer dangling.
    QJSEngine::setObjectOwnership(model, QJSEngine::CppOwnership);
    return model;
}

QString ContentInstallerModel::kind() const {
    switch (state_.kind) {
        case State::Kind::idle: return QStringLiteral("idle");
        case State::Kind::running: return QStringLiteral("running");
        case State::Kind::failed: return QStringLiteral("failed");
        case State::Kind::finished: return QStringLiteral("finished");
    }
    return {};
}

ContentInstallerModel::Reading ContentInstallerModel::read() const {
    return {installer_.state(), installer_.revision(), installer_.isRunning()};
}

// Signals only what moved: a progress step alone emits stateChanged, while a reading that goes
// from running at revision 4 to finished at revision 5 emits all three, in the order state,
// revision, running.
void ContentInstallerModel::refresh() {
    Reading now = read();
    const bool stateMoved = !(now.state == state_);
    const bool revisionMoved = now.revision != revision_;
    const bool runningMoved = now.running != running_;
    state_ = std::move(now.state);
    revision_ = now.revision;
    running_ = now.running;
    // All values are stored before any signal, so a view that reads one of
    // them on a signal sees them all as of the same moment.
    if (stateMoved) emit stateChanged();
    if (revisionMoved) emit revisionChanged();
    if (runningMoved) emit runningChanged();
}

std::vector<ContentInstallerModel::Pack> ContentInstallerModel::packs(const std::string& tier,
                                                                      const std::string& modelFolder,
                                                                      const std::string& knowledgeFolder) const {
    return installer_.packsNeeded(tier, modelFolder, knowledgeFolder);
}

void ContentInstallerModel::start(const std::vector<Pack>& packs) {
    installer_.start(packs);
    // Refreshing here spares the caller the wait for the queued observer call. When that call
    // arrives with nothing newer, it finds equal values and emits nothing.
    refresh();
}

QVariantList ContentInstallerModel::packsNeeded(const QString& tier, const QString& modelFolder,
                                                const QString& knowledgeFolder) const {
    QVariantList list;
    for (const Pack& pack : packs(tier.toStdString(), modelFolder.toStdString(), knowledgeFolder.toStdString())) {
        QVariantMap item;
        item.insert(QStringLiteral("id"), QString::fromStdString(pack.id));
        item.insert(QStringLiteral("kind"), QString::fromStdString(pack.kind));
        item.insert(QStringLiteral("title"), QString::fromStdString(pack.title));
        // A pack without a tier gets an empty string, so the key is present in every map.
        item.insert(QStringLiteral("tier"), pack.tier ? QString::fromStdString(*pack.tier) : QString());
        item.insert(QStringLiteral("bytes"), static_cast<qint64>(pack.bytes));
        list.append(item);
    }
    return list;
}

// Only the id of each map is read; title and size come from the catalog, whatever the view passed.
// The result follows the order of the list, and an id listed twice yields its pack twice. Without
// a catalog the result is empty.
std::vector<ContentInstallerModel::Pack> ContentInstallerModel::fromList(const QVariantList& packs) const {
    std::vector<Pack> found;
    const auto& catalog = installer_.catalog();
    if (!catalog) return found;
    for (const QVariant& item : packs) {
        const std::string id = item.toMap().value(QStringLiteral("id")).toString().toStdString();
        for (const Pack& pack : catalog->packs)
            if (pack.id == id) {
                found.push_back(pack);
                break;
            }
    }
    return found;
}

qint64 ContentInstallerModel::remainingBytes(const QVariantList& packs) const {
    return content::ContentInstaller::remainingBytes(fromList(packs));
}

void ContentInstallerModel::start(const QVariantList& packs) { start(fromList(packs)); }

// No refresh here: the views learn of the stop through the observer, once the installer reports
// it.
void ContentInstallerModel::cancel() { installer_.cancel(); }

}  // namespace ovrane::app
