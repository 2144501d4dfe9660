// Installs checker tools from the tool catalog at the user's request and keeps
// the state of each install for the views: downloading with the fraction so
// far, installing, or failed with the reason; a tool without a state is idle.
// The download, checks and placing run on a thread of their own; every state
// change is made on the main thread, in the order the install reported it.
//
// Threads: main thread only (the install threads post back to it and hold no
// pointer to the installer once it is gone).
#pragma once

#include "ovrane/checks/tool_catalog.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace ovrane::app {

class ToolInstaller : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The one tool installer comes from ToolInstaller::shared.")
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
    Q_PROPERTY(bool hasCatalog READ hasCatalog CONSTANT)

public:
    struct State {
        enum class Kind { downloading, installing, failed };
        Kind kind = Kind::downloading;
        double fraction = 0;  // downloading: 0 to 1, in hundredths
        std::string message;  // failed
        bool operator==(const State&) const = default;
    };
    // Downloads, checks and places one tool under `root`; reports fractions
    // from 0 to 1; throws with a description on failure. Runs off the main thread.
    using Install = std::function<void(const checks::ToolCatalog::Tool&, const std::string& base,
                                       const std::filesystem::path& root, const std::function<void(double)>& progress)>;

    // The process's installer: the bundled catalog, the application's tools
    // folder and the real download.
    static ToolInstaller& shared();

    ToolInstaller(std::optional<checks::ToolCatalog> catalog, std::optional<std::filesystem::path> toolsFolder,
                  Install install, QObject* parent = nullptr);
    ~ToolInstaller() override;

    const std::optional<checks::ToolCatalog>& catalog() const { return catalog_; }
    bool hasCatalog() const { return catalog_.has_value(); }
    const std::map<std::string, State>& states() const { return states_; }
    std::optional<State> state(const std::string& tool) const;
    int revision() const { return revision_; }

    // Starts installing `tool`; nothing when there is no catalog, the catalog
    // lacks the tool, there is no tools folder, or the tool is already being
    // downloaded or installed (a failed tool may be tried again).
    Q_INVOKABLE void install(const QString& tool);

    // A byte count as megabytes: "123 MB" from 100 MB up, else "12.3 MB".
    static std::string sizeLabel(std::int64_t bytes);

signals:
    void statesChanged();
    void revisionChanged();

private:
    void setState(const std::string& tool, std::optional<State> state);
    void progress(const std::string& tool, double fraction);
    void ended(const std::string& tool, std::optional<std::string> failure);

    std::optional<checks::ToolCatalog> catalog_;
    std::optional<std::filesystem::path> toolsFolder_;
    Install install_;
    std::map<std::string, State> states_;
    int revision_ = 0;
    // Cleared when the installer goes, so install threads stop posting to it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ovrane::app
