/*
 * Chooses the answer engine from the settings and replaces it when a folder setting or the
 * installed content changes. Changed settings stop the running answer and swap the engine at once;
 * changed content waits for the answer to end. The conversation store is made on first use, and
 * its task notifications trigger the postponed swap. Quitting ends the running work before the
 * lock is released and the settings are written.
 */
#include "core/ovrane_app.h"

#include "core/content_installer_model.h"

#include "ovrane/kit/answer/preview_answer_engine.h"

namespace ovrane::app {

OvraneApp::OvraneApp(std::unique_ptr<AppSettings> settings, std::unique_ptr<EngineServices> services,
                     QStringList arguments, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), services_(std::move(services)), arguments_(std::move(arguments)) {
    connect(settings_.get(), &AppSettings::modelFolderChanged, this, &OvraneApp::modelFolderChanged);
    connect(settings_.get(), &AppSettings::knowledgeFolderChanged, this, &OvraneApp::knowledgeFolderChanged);
    connect(settings_.get(), &AppSettings::firstRunDoneChanged, this, &OvraneApp::showFirstRunChanged);
}

OvraneApp::~OvraneApp() = default;

std::string OvraneApp::modelSetting() const { return settings_->modelFolder().toStdString(); }

std::string OvraneApp::knowledgeSetting() const { return settings_->knowledgeFolder().toStdString(); }

void OvraneApp::start() {
    warmUp(knowledgeSetting());
    services_->releaseLeftoverLock();
}

// The first call builds the engine from the current settings, so a change handler that runs before
// any view has asked for the store creates it too.
ChatStore* OvraneApp::store() {
    if (!store_) {
        store_ = std::make_unique<ChatStore>(makeEngine(modelSetting(), knowledgeSetting()));
        connect(store_.get(), &ChatStore::taskChanged, this, [this] {
            // The task also changes when an answer begins, so the handler checks that none is
            // running before it rebuilds.
            if (contentRebuildPending_ && !store_->answering()) contentRevisionChanged();
        });
    }
    return store_.get();
}

// Arguments must match exactly and may stand at any position.
bool OvraneApp::shouldSkipFirstRun(const QStringList& arguments) {
    for (const auto& argument : arguments) {
        if (argument == u"-skipFirstRun" || argument == u"-ask" || argument == u"-embedcheck") return true;
    }
    return false;
}

bool OvraneApp::showFirstRun() const { return !settings_->firstRunDone() && !shouldSkipFirstRun(arguments_); }

std::optional<std::string> OvraneApp::resolveModelFolder(const std::string& setting) const {
    return services_->resolveModelFolder(setting);
}

std::optional<std::string> OvraneApp::resolveKnowledgeFolder(const std::string& setting) const {
    return services_->resolveKnowledgeFolder(setting);
}

// No folder is reported to the views as an empty string.
QString OvraneApp::modelFolderFor(const QString& setting) const {
    return QString::fromStdString(resolveModelFolder(setting.toStdString()).value_or(std::string()));
}

QString OvraneApp::knowledgeFolderFor(const QString& setting) const {
    return QString::fromStdString(resolveKnowledgeFolder(setting.toStdString()).value_or(std::string()));
}

QString OvraneApp::embedderFolder() const {
    return QString::fromStdString(services_->embedderFolder().value_or(std::string()));
}

QVariantMap OvraneApp::openKnowledgeBase(const QString& folder) const {
    if (folder.isEmpty()) return {};
    auto base = services_->openKnowledgeBase(folder.toStdString());
    if (!base) return {};
    return {{QStringLiteral("built"), QString::fromStdString(base->built)},
            {QStringLiteral("chunkCount"), static_cast<qlonglong>(base->chunkCount)},
            {QStringLiteral("hasVectors"), base->hasVectors}};
}

// The preview engine steps in both when no model folder resolves and when the services return no
// engine for the folder. A missing knowledge folder does not prevent an on-device engine; it is
// passed on as none.
std::shared_ptr<const AnswerEngine> OvraneApp::makeEngine(const std::string& modelSetting,
                                                          const std::string& knowledgeSetting) const {
    if (auto folder = resolveModelFolder(modelSetting)) {
        if (auto engine = services_->onDeviceEngine(*folder, resolveKnowledgeFolder(knowledgeSetting))) return engine;
    }
    return std::make_shared<PreviewAnswerEngine>(previewPace);
}

void OvraneApp::warmUp(const std::string& knowledgeSetting) {
    if (auto folder = resolveKnowledgeFolder(knowledgeSetting)) services_->warmUpKnowledge(*folder);
}

void OvraneApp::modelFolderChanged() {
    ChatStore* chat = store();
    chat->cancelAnswer();
    chat->setEngine(makeEngine(modelSetting(), knowledgeSetting()));
    // The model is dropped last, when the answer has been told to stop and the store already
    // points to the new engine.
    services_->unloadModel();
}

// The loaded model is kept, because only the knowledge folder differs; the new folder is warmed up
// instead.
void OvraneApp::knowledgeFolderChanged() {
    ChatStore* chat = store();
    chat->cancelAnswer();
    chat->setEngine(makeEngine(modelSetting(), knowledgeSetting()));
    warmUp(knowledgeSetting());
}

void OvraneApp::followContent(const ContentInstallerModel& installer) {
    // The installer is the sender, so the connection ends with it and the captured reference is
    // not used afterwards.
    connect(&installer, &ContentInstallerModel::revisionChanged, this,
            [this, &installer] { setContentRevision(installer.revision()); });
}

void OvraneApp::setContentRevision(long long revision) {
    // A repeated revision would otherwise rebuild the engine for nothing.
    if (revision == contentRevision_) return;
    contentRevision_ = revision;
    contentRevisionChanged();
}

// Content installed during an answer must not replace the engine under it,
// but is not forgotten either: the rebuild waits for the answer's end.
void OvraneApp::contentRevisionChanged() {
    ChatStore* chat = store();
    if (chat->answering()) {
        // A flag is enough, because the rebuild reads the settings and folders afresh: revisions 5
        // and 6 arriving during one answer lead to a single rebuild after it.
        contentRebuildPending_ = true;
        return;
    }
    contentRebuildPending_ = false;
    chat->setEngine(makeEngine(modelSetting(), knowledgeSetting()));
    warmUp(knowledgeSetting());
}

void OvraneApp::prepareToQuit(std::chrono::milliseconds limit) {
    // The member is tested directly, since calling store() here would build a conversation and an
    // engine just to quit. The full limit is handed to the answer and then again to the installer,
    // so the two waits can add up.
    if (store_ && store_->task()) store_->task()->endProducer(limit);
    ContentInstallerModel::endSharedRun(limit);
    // Released after the answer's producer was told to end, as that work may still be using the
    // model.
    services_->releaseLeftoverLock();
    settings_->sync();
}

}  // namespace ovrane::app
