// The content installer as the views see it (QML singleton `ContentInstaller`):
// its state, revision and whether a run is under way, with a notification only
// when a value changes. Every view of the process observes the one instance, so
// a download started in one card is followed in every other.
//
// Threads: main thread only. The installer calls its observer on the run's
// thread; the observer only posts a queued call to the application object,
// which reads the installer's state here. Queued calls keep their order, so the
// views see the state and revision move forward as the run made them; several
// changes that arrive together are read once, as their latest value.
#pragma once

#include "ovrane/content/content_installer.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>
#include <vector>

class QQmlEngine;
class QJSEngine;

namespace ovrane::app {

class ContentInstallerModel : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ContentInstaller)
    QML_SINGLETON
    // "idle", "running", "failed" or "finished".
    Q_PROPERTY(QString kind READ kind NOTIFY stateChanged)
    // running: bytes obtained in this run, of `total`, for the pack `title`;
    // `checking` while a file's digest is computed.
    Q_PROPERTY(qint64 done READ done NOTIFY stateChanged)
    Q_PROPERTY(qint64 total READ total NOTIFY stateChanged)
    Q_PROPERTY(QString title READ title NOTIFY stateChanged)
    Q_PROPERTY(bool checking READ checking NOTIFY stateChanged)
    // failed: the text shown to the user.
    Q_PROPERTY(QString message READ message NOTIFY stateChanged)
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(bool hasCatalog READ hasCatalog CONSTANT)

public:
    using State = content::ContentInstaller::State;
    using Pack = content::ContentInstaller::Pack;

    // Follows `installer`, which must outlive this object; takes its observer.
    // One model per installer: the installer has a single observer, so a second
    // model would take the first one's notifications and, when destroyed,
    // leave the first deaf. Views share the one model instead.
    explicit ContentInstallerModel(content::ContentInstaller& installer, QObject* parent = nullptr);
    ~ContentInstallerModel() override;

    // The process's model over its one installer (`contentEnvironment` of the
    // system's engine services), made on first use
    // on the main thread and never destroyed; it ends its run when the
    // application quits (`endRunOnQuit`).
    static ContentInstallerModel& shared();
    // Before the process leaves: ends the shared model's run as `endRun` does;
    // nothing when the shared model was never made.
    static void endSharedRun(std::chrono::milliseconds limit);

    // Ends the run and stops following the installer, so that no run thread
    // is left to work while the process tears down (the digest library's exit
    // cleanup would pull its state from under a digest under way). A digest
    // under way completes first; waits up to `limit` for the run to end, the
    // downloaded and staged files stay for the next run. Main thread.
    void endRun(std::chrono::milliseconds limit);
    // Calls `endRun(limit)` when the application is about to quit.
    void endRunOnQuit(std::chrono::milliseconds limit);
    // How long a quitting application waits for a digest under way.
    static constexpr std::chrono::milliseconds quitLimit{3000};
    // The QML engine's singleton is the process model (never owned by QML).
    static ContentInstallerModel* create(QQmlEngine*, QJSEngine*);

    content::ContentInstaller& installer() const { return installer_; }
    const State& state() const { return state_; }

    QString kind() const;
    qint64 done() const { return state_.done; }
    qint64 total() const { return state_.total; }
    QString title() const { return QString::fromStdString(state_.title); }
    bool checking() const { return state_.checking; }
    QString message() const { return QString::fromStdString(state_.message); }
    int revision() const { return revision_; }
    bool running() const { return running_; }
    bool hasCatalog() const { return installer_.catalog().has_value(); }
    // Whether the catalog holds a model pack for the tier key.
    bool offersModel(const std::string& tier) const {
        return installer_.catalog() && installer_.catalog()->modelPack(tier).has_value();
    }

    // The packs still needed, as `ContentInstaller::packsNeeded`.
    std::vector<Pack> packs(const std::string& tier, const std::string& modelFolder,
                            const std::string& knowledgeFolder) const;
    // Starts a run and shows its first state at once.
    void start(const std::vector<Pack>& packs);

    // For views: each pack as {id, kind, title, tier, bytes}.
    Q_INVOKABLE QVariantList packsNeeded(const QString& tier, const QString& modelFolder,
                                         const QString& knowledgeFolder) const;
    // The bytes still to download of the listed packs (by id).
    Q_INVOKABLE qint64 remainingBytes(const QVariantList& packs) const;
    // Starts a run over the listed packs. Packs are found again by id in the
    // installer's own catalog; an id it does not hold is left out.
    Q_INVOKABLE void start(const QVariantList& packs);
    // Stops the run; it ends as `idle`, keeping what was downloaded.
    Q_INVOKABLE void cancel();

signals:
    void stateChanged();
    void revisionChanged();
    void runningChanged();

protected:
    // What the model shows, read from the installer. A picture of the card may
    // show a fixed reading instead; it then calls `refresh` itself.
    struct Reading {
        State state;
        int revision = 0;
        bool running = false;
    };
    virtual Reading read() const;
    // Reads and notifies what changed.
    void refresh();

private:
    std::vector<Pack> fromList(const QVariantList& packs) const;

    content::ContentInstaller& installer_;
    State state_;
    int revision_ = 0;
    bool running_ = false;
    // Cleared when the model goes, so a late observer call posts nothing to it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ovrane::app
