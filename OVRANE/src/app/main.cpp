#include "core/app_settings.h"
#include "app/command_line.h"
#include "core/content_installer_model.h"
#include "core/engine_services.h"
#include "app/log_file.h"
#include "firstrun/folder_checks.h"
#include "firstrun/prepare_presenter.h"
#include "look/theme_controller.h"
#include "look/ovrane_fonts.h"
#include "look/qt_translations.h"
#include "core/ovrane_app.h"
#include "settings/settings_presenter.h"
#include "app/signal_watcher.h"
#include "app/single_instance.h"
#include "app/test_hooks.h"

#include <QtGui/QGuiApplication>
#include <QtQml/QQmlApplicationEngine>
#include <QtQml/qqmlextensionplugin.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

Q_IMPORT_QML_PLUGIN(OvranePlugin)

namespace {

using ovrane::app::OvraneApp;

// How long leaving waits for the running answer's work to end.
constexpr std::chrono::milliseconds answerEndLimit{3000};
// How long leaving waits for the last lines to reach the log file.
constexpr std::chrono::milliseconds logEndLimit{500};

// The last lines reach the log file; `status` is handed on.
int logEnded(int status) {
    std::fflush(nullptr);
    ovrane::app::LogFile::finish(logEndLimit);
    return status;
}

[[noreturn]] void leaveWith(int status) { _exit(logEnded(status)); }

// Leaves without running destructors: threads of a running answer or a
// knowledge warm-up may still use objects that exit() would destroy.
[[noreturn]] void leave(OvraneApp& app) {
    app.prepareToQuit(answerEndLimit);
    leaveWith(EXIT_SUCCESS);
}

// Run by the loader before any library's start-up code (Qt's, ICU's, the
// thread pools'), so that a termination signal in the first moments is handled
// like any later one.
void installSignalHandlersEarly(int, char**, char**) { ovrane::app::SignalWatcher::installHandlers(); }
[[gnu::section(".preinit_array"), gnu::used]] void (*earlySignalHandlers)(int, char**, char**) =
    installSignalHandlersEarly;

}  // namespace

int main(int argc, char* argv[]) {
    // Already done before the libraries started; again in case the loader
    // skipped it (installing twice changes nothing).
    ovrane::app::SignalWatcher::installHandlers();

    // --help and --version answer on standard output without a window.
    if (const auto answer = ovrane::app::CommandLine::answer(std::vector<std::string>(argv + (argc > 0), argv + argc))) {
        std::fputs(answer->text.c_str(), stdout);
        return std::fflush(stdout) == 0 ? answer->status : EXIT_FAILURE;
    }
    // What the program writes to standard error is kept for a report.
    ovrane::app::LogFile::start();

    QGuiApplication gui(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("OVRANE"));
    QGuiApplication::setOrganizationName(QStringLiteral("OVRANE"));
    QGuiApplication::setApplicationVersion(QStringLiteral(OVRANE_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("app.ovrane.ovrane"));
    // A second start brings the running program's window to the front instead.
    if (!ovrane::app::SingleInstance::claim()) return logEnded(EXIT_SUCCESS);

    // Once per process; the text styles fall back to other faces without it.
    ovrane::app::OvraneFonts::registered();
    // Qt's own dialogs and controls in Korean, like the rest of the program.
    ovrane::app::QtTranslations::install();

    // Never destroyed: the process leaves through leave().
    auto* app = new OvraneApp(std::make_unique<ovrane::app::AppSettings>(), ovrane::app::EngineServices::system(),
                              QGuiApplication::arguments());
    app->start();
    // The prepare page resolves folders by the application's rules.
    ovrane::app::PreparePresenter::setServiceFactory([app] { return ovrane::app::PrepareServices::system(app); });
    // The settings window reports folders that resolve but cannot serve.
    ovrane::app::SettingsPresenter::setFolderChecks(&ovrane::app::FolderChecks::shared());
    app->followContent(ovrane::app::ContentInstallerModel::shared());
    // The stored theme is in force before the first window draws.
    ovrane::app::ThemeController::instance();

    auto* watcher = new ovrane::app::SignalWatcher();
    QObject::connect(watcher, &ovrane::app::SignalWatcher::received, app, [app](int) { leave(*app); });

    qmlRegisterSingletonInstance<OvraneApp>("Ovrane", 1, 0, "App", app);
    auto* engine = new QQmlApplicationEngine();
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QObject::connect(engine, &QQmlApplicationEngine::objectCreationFailed, &gui,
                     [] { QCoreApplication::exit(EXIT_FAILURE); }, Qt::QueuedConnection);
    engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Ovrane/Main.qml")));
    if (engine->rootObjects().isEmpty()) return logEnded(EXIT_FAILURE);

    ovrane::app::startTestQuestion(*app);
    const int status = QGuiApplication::exec();
    if (status != 0) {
        app->prepareToQuit(answerEndLimit);
        leaveWith(status);
    }
    leave(*app);
}
