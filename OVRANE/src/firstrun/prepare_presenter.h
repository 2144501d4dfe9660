// What the prepare page shows under its download card: the language model's
// row (name, weight size, the pre-load's state line), the knowledge base's and
// the checker tools' one-line details; and the model pre-load itself, which
// warms the model host while the user reads the page.
//
// Threads: a presenter lives on the main thread. The pre-load's host call runs
// on a thread of its own; its progress lines and its outcome are posted back
// to the main thread in the order they happened. A run that was cancelled or
// replaced never changes the state again. A presenter that goes away stops its
// run without waiting for it (a model load may take a while to notice).
//
// The rows are worked out in prepare_presenter.cpp, the pre-load runs in
// model_preload.cpp.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/engine_services.h"

namespace ovrane::app {

class OvraneApp;
class FolderChecks;

// The functions the page works through; the application's come from system(),
// tests give their own.
struct PrepareServices {
    using Resolve = std::function<std::optional<std::string>(const std::string& setting)>;
    // Thrown by `loadModel` when the load was stopped: not a failure.
    using Cancelled = ModelLoadStopped;

    // The folder rules of the application ("" means the default folders).
    Resolve resolveModelFolder;
    Resolve resolveKnowledgeFolder;
    // The knowledge base when it is already open for the folder; never opens one.
    std::function<std::optional<OpenKnowledgeBase>(const std::string& folder)> openKnowledge;
    // EngineServices::loadModel and modelFinished.
    std::function<void(const std::string& folder, const std::function<void(std::string)>& progress,
                       std::stop_token stop)>
        loadModel;
    // The use of the model is over: the host's idle countdown starts.
    std::function<void()> modelFinished;
    // An environment variable (none when unset) and an executable lookup.
    std::function<std::optional<std::string>(std::string_view)> environment;
    std::function<std::optional<std::string>(std::string_view, const std::optional<std::string>&)> findTool;
    std::function<std::string()> homeDirectory;
    // Seconds on a clock that never goes back.
    std::function<double()> clock;
    // For a kind of content ("model" of this computer's size, "knowledge"):
    // whether the content catalog offers it for download, and the folder the
    // program looks in for one that the user puts there by hand (empty when
    // there is none).
    struct Offer {
        bool download = false;
        std::string folder;
    };
    std::function<Offer(std::string_view kind)> offer;
    // Whether the memory rule chose the light model for this computer.
    std::function<bool()> lightTier;
    // What the rows say of folders that resolve but cannot serve; none: not
    // checked. The model check runs on the pre-load's thread.
    FolderChecks* checks = nullptr;
    // The sentence-embedder folder the knowledge search would use, or none.
    std::function<std::optional<std::string>()> embedderFolder;

    // The application's engine services and folder rules, and the platform
    // of this process (without an application, no folder resolves and the
    // services are those of this build).
    static PrepareServices system(const OvraneApp* app);
};

class PreparePresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The stored settings' texts, bound by the page.
    Q_PROPERTY(QString modelFolder READ modelFolder WRITE setModelFolder NOTIFY textsChanged)
    Q_PROPERTY(QString knowledgeFolder READ knowledgeFolder WRITE setKnowledgeFolder NOTIFY textsChanged)
    // The installed content's revision: a new value redraws the texts and
    // restarts the pre-load once the page has started it.
    Q_PROPERTY(int contentRevision READ contentRevision WRITE setContentRevision NOTIFY contentRevisionChanged)
    Q_PROPERTY(QString modelName READ modelNameText NOTIFY textsChanged)
    Q_PROPERTY(QString weightSize READ weightSizeText NOTIFY textsChanged)
    Q_PROPERTY(QString modelLine READ modelLineText NOTIFY textsChanged)
    Q_PROPERTY(bool modelProgress READ modelProgress NOTIFY textsChanged)
    Q_PROPERTY(QString knowledgeDetail READ knowledgeDetailText NOTIFY textsChanged)
    Q_PROPERTY(QString toolsDetail READ toolsDetailText NOTIFY textsChanged)
    // "loading", "loaded", "failed" or "idle".
    Q_PROPERTY(QString loadKind READ loadKind NOTIFY textsChanged)

public:
    // The pre-load's state.
    struct LoadState {
        enum class Kind { loading, loaded, failed, idle };
        Kind kind = Kind::idle;
        std::string message;  // loading: the status line; failed: the text shown
        double seconds = 0;   // loaded: how long the load took

        static LoadState loading(std::string line) { return {Kind::loading, std::move(line), 0}; }
        static LoadState loaded(double seconds) { return {Kind::loaded, {}, seconds}; }
        static LoadState failed(std::string message) { return {Kind::failed, std::move(message), 0}; }
        static LoadState idle() { return {}; }
        // Same case with equal payloads (seconds compared exactly).
        bool operator==(const LoadState& other) const;
    };

    static constexpr std::string_view noModelLine =
        "이 컴퓨터에 아직 모델이 없어요. 위에서 받거나, 설정 > 모델에서 config.json과 .safetensors가 있는 폴더를 "
        "골라 주세요. 그전까지는 미리보기 답만 보여 드려요.";
    static constexpr std::string_view loadingLine = "모델을 불러오고 있어요. 처음 한 번은 1분쯤 걸려요.";
    static constexpr std::string_view failedLine = "모델을 불러오지 못했어요. 첫 질문 때 다시 시도해요.";
    static constexpr std::string_view noKnowledgeLine =
        "아직 지식베이스가 없어서 출처 없이 답해요. 위에서 받거나, 설정 > 지식베이스에서 infra.sqlite가 있는 폴더를 "
        "골라 주세요.";
    // The same, when there is nothing to download above: only the folder to
    // choose in settings, and where the program looks for one put there by hand.
    static std::string noModelLineWithout(const std::string& folder);
    static std::string noKnowledgeLineWithout(const std::string& folder);
    static constexpr std::string_view lightModelName = "Gemma 4 E4B (4bit)";
    static constexpr std::string_view standardModelName = "Gemma 4 26B-A4B (4bit)";

    // Services from the factory the program set (see setServiceFactory).
    explicit PreparePresenter(QObject* parent = nullptr);
    PreparePresenter(PrepareServices services, QObject* parent = nullptr);
    ~PreparePresenter() override;

    // What presenters made by the page use; the program sets it once before
    // the first page, tests and the gallery set their own. Unset: system(nullptr).
    static void setServiceFactory(std::function<PrepareServices()> factory);

    QString modelFolder() const { return modelFolder_; }
    void setModelFolder(const QString& folder);
    QString knowledgeFolder() const { return knowledgeFolder_; }
    void setKnowledgeFolder(const QString& folder);
    int contentRevision() const { return contentRevision_; }
    void setContentRevision(int revision);

    const LoadState& loading() const { return loading_; }

    // The row texts, worked out afresh at every call.
    std::string modelName() const;
    // The service's offer, its folder with the home folder shown as "~".
    PrepareServices::Offer offer(std::string_view kind) const;
    // The summed size of the folder's *.safetensors files (one level), as a
    // file size; none when the folder cannot be listed or the sum is 0.
    static std::optional<std::string> weightSize(const std::string& folder);
    // The model row's state line.
    std::string modelLine() const;
    std::string knowledgeDetail() const;
    std::string toolsDetail() const;
    // The line of a finished load.
    static std::string loadedLine(double seconds);
    // The path with the home folder shown as "~".
    static std::string abbreviateHome(const std::string& path, const std::string& home);

    // Starts the pre-load, cancelling a running one first. Ends at once
    // without a model folder, and when this page has already loaded the model.
    Q_INVOKABLE void preloadModel();
    // Stops a running pre-load; the state goes back to idle.
    Q_INVOKABLE void cancelPreload();
    // The texts read the disk again (the page is drawn anew).
    Q_INVOKABLE void refresh() { emit textsChanged(); }
    bool preloadRunning() const { return running_; }

signals:
    void textsChanged();
    void contentRevisionChanged();

private:
    struct Mailbox;
    // What a run's thread knows before the main thread hears of it.
    struct Loaded {
        std::atomic<bool> done{false};
        double seconds = 0;  // written before `done`
    };

    QString modelNameText() const { return QString::fromStdString(modelName()); }
    QString weightSizeText() const;
    QString modelLineText() const { return QString::fromStdString(modelLine()); }
    bool modelProgress() const;
    QString knowledgeDetailText() const { return QString::fromStdString(knowledgeDetail()); }
    QString toolsDetailText() const { return QString::fromStdString(toolsDetail()); }
    QString loadKind() const;
    std::optional<std::string> resolvedModel() const;
    void setLoading(LoadState state);

    PrepareServices services_;
    QString modelFolder_;
    QString knowledgeFolder_;
    int contentRevision_ = 0;
    LoadState loading_;
    bool running_ = false;
    bool asked_ = false;  // preloadModel was called once
    std::uint64_t run_ = 0;  // raised by every start and cancel: older runs are ignored
    std::stop_source stop_;
    std::shared_ptr<Loaded> loaded_;  // of the running run
    std::shared_ptr<Mailbox> mailbox_;
};

}  // namespace ovrane::app
