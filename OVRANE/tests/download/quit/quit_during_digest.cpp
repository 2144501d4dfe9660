// A program that quits while the content installer computes a digest, as the
// application does when its window closes during a download. The installer is
// a function-local static like the process's own, made before the digest
// library's first use, so the library's exit cleanup runs before the
// installer's destructor. The digest is held until the quit begins.
//
// Prints "kind=<state> running=<0|1> first=<0|1> second=<0|1>" (whether each
// pack is installed) and returns from main.
#include "core/content_installer_model.h"
#include "served_packs.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>

#include <atomic>
#include <cstdio>
#include <thread>

using ovrane::app::ContentInstallerModel;
using ovrane::app::testing::ServedPacks;
using ovrane::content::ContentInstaller;

namespace {

std::atomic<bool> quitting{false};

ContentInstaller& installer(ServedPacks& served) {
    static ContentInstaller installer(
        served.catalog({served.pack("first", "knowledge", 200000), served.pack("second", "embedder", 100000)}), [] {
            ContentInstaller::Environment env = ServedPacks::environment();
            env.digest = [](const std::filesystem::path& path) {
                for (int i = 0; i < 2000 && !quitting; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                // The application object is gone and main has returned by now unless the quit waits.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                return ovrane::sys::Sha256::hashFile(path);
            };
            return env;
        }());
    return installer;
}

}  // namespace

int main(int argc, char* argv[]) {
    auto* served = new ServedPacks;  // deleted once the state is printed
    std::optional<ContentInstaller::Pack> first, second;
    int status = 0;
    {
        QCoreApplication app(argc, argv);
        QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { quitting = true; });
        ContentInstaller& shared = installer(*served);
        ovrane::sys::Sha256::hexOf("");  // the digest library's first use, as a TLS download's
        // Owned by the application object, as the process's own model is kept
        // for the whole run: nothing of it is left unfreed at exit.
        auto* model = new ContentInstallerModel(shared, &app);
        model->endRunOnQuit(ContentInstallerModel::quitLimit);
        QObject::connect(model, &ContentInstallerModel::stateChanged, [model] {
            if (model->checking()) QCoreApplication::quit();
        });
        const auto packs = model->packs("", "", "");
        first = packs.at(0);
        second = packs.at(1);
        QTimer::singleShot(20000, [] { QCoreApplication::exit(2); });
        model->start(packs);
        status = QCoreApplication::exec();
    }
    const auto root = ContentInstaller::root().value();
    const ContentInstaller::State state = installer(*served).state();
    const char* kinds[] = {"idle", "running", "failed", "finished"};
    std::printf("kind=%s running=%d first=%d second=%d\n", kinds[static_cast<int>(state.kind)],
                installer(*served).isRunning() ? 1 : 0, ContentInstaller::isInstalled(*first, root) ? 1 : 0,
                ContentInstaller::isInstalled(*second, root) ? 1 : 0);
    std::fflush(stdout);
    delete served;
    return status;
}
