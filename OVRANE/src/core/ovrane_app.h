// The application's top level: the settings, the one conversation store and
// its answer engine, chosen from the model and knowledge folders (the
// on-device engine when a model folder resolves, else the preview engine) and
// rebuilt when a folder setting or the installed content changes; the
// knowledge warm-up at start; and what runs before the process leaves.
//
// Threads: main thread only.
#pragma once

#include "core/app_settings.h"
#include "core/chat_store.h"
#include "core/engine_services.h"

#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace ovrane::app {

class ContentInstallerModel;

class OvraneApp : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("There is one application.")
    Q_PROPERTY(ovrane::app::AppSettings* settings READ settings CONSTANT)
    Q_PROPERTY(ovrane::app::ChatStore* store READ store CONSTANT)
    Q_PROPERTY(bool showFirstRun READ showFirstRun NOTIFY showFirstRunChanged)

public:
    // The preview engine's pause between its events, in seconds.
    static constexpr double previewPace = 0.6;

    // `arguments` are the process arguments (only the first-run skip looks at them).
    OvraneApp(std::unique_ptr<AppSettings> settings, std::unique_ptr<EngineServices> services, QStringList arguments,
              QObject* parent = nullptr);
    ~OvraneApp() override;

    // The start-up steps: warms up the knowledge folder in the background and
    // releases a model lock left by an earlier run. The store is not built yet.
    void start();

    AppSettings* settings() const { return settings_.get(); }
    // Built on the first call, with the engine the settings choose.
    ChatStore* store();

    // The first-run pages show until they are done, unless a skip argument
    // ("-skipFirstRun", "-ask" or "-embedcheck") was given.
    bool showFirstRun() const;
    static bool shouldSkipFirstRun(const QStringList& arguments);

    // The engine choice.
    std::shared_ptr<const AnswerEngine> makeEngine(const std::string& modelSetting,
                                                   const std::string& knowledgeSetting) const;
    std::optional<std::string> resolveModelFolder(const std::string& setting) const;
    std::optional<std::string> resolveKnowledgeFolder(const std::string& setting) const;
    // The model host and knowledge bases the application works through.
    const EngineServices& services() const { return *services_; }

    // For the views (the settings window, the licences window, the first-run
    // pages). Nothing here is observed: a view passes the setting's text so
    // that its binding follows the setting, and asks again when it is shown.
    // The folder a "modelFolder" / "knowledgeFolder" text resolves to, empty when none.
    Q_INVOKABLE QString modelFolderFor(const QString& setting) const;
    Q_INVOKABLE QString knowledgeFolderFor(const QString& setting) const;
    // The sentence-embedder folder of the knowledge search, empty when none.
    Q_INVOKABLE QString embedderFolder() const;
    // The knowledge base already open for `folder` ({built, chunkCount,
    // hasVectors}), or an empty map; never opens one.
    Q_INVOKABLE QVariantMap openKnowledgeBase(const QString& folder) const;

    // The installed-content revision: a different value rebuilds the engine,
    // at once when no answer runs, else as soon as the running answer ends.
    void setContentRevision(long long revision);
    // Newly installed content rebuilds the engine: follows the installer's
    // revision from now on (the installer outlives the application).
    void followContent(const ContentInstallerModel& installer);

    // Before the process leaves (quit or a termination signal): stops the
    // running answer and waits up to `limit` for its work to end (which ends
    // its child processes), ends a content download (waiting up to `limit`
    // for a digest under way), releases the model lock and writes the settings.
    void prepareToQuit(std::chrono::milliseconds limit);

signals:
    void showFirstRunChanged();

private:
    void modelFolderChanged();
    void knowledgeFolderChanged();
    void contentRevisionChanged();
    void warmUp(const std::string& knowledgeSetting);
    std::string modelSetting() const;
    std::string knowledgeSetting() const;

    std::unique_ptr<AppSettings> settings_;
    std::unique_ptr<EngineServices> services_;
    QStringList arguments_;
    std::unique_ptr<ChatStore> store_;
    long long contentRevision_ = 0;
    // A content change arrived while an answer ran.
    bool contentRebuildPending_ = false;
};

}  // namespace ovrane::app
