// The whole first run in the main window, offscreen, against small packs served
// by the loopback test server through an installer of the test's own: the
// brand page, then the prepare page; the download moving, failing on the last
// pack and resuming; the pre-load following the installed model; "시작하기"
// storing the flag; and the next start going straight to the conversation.
#include "core/content_installer_model.h"
#include "core/engine_services.h"
#include "firstrun/prepare_presenter.h"
#include "ovrane/kit/answer/preview_answer_engine.h"
#include "core/ovrane_app.h"
#include "served_packs.h"

#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>

namespace ovrane::app {
namespace {

namespace fs = std::filesystem;

// Folders count as the engine's when they hold a served pack's file; the
// default model folder is where the model pack lands; engines are counted,
// nothing is loaded.
class StandInServices : public EngineServices {
public:
    StandInServices(fs::path modelFolder, std::shared_ptr<std::atomic<int>> engines)
        : modelFolder_(std::move(modelFolder)), engines_(std::move(engines)) {}
    bool isModelFolder(const std::string& path) const override { return fs::is_regular_file(fs::path(path) / "data.bin"); }
    std::vector<std::string> defaultModelFolders() const override { return {modelFolder_.string()}; }
    std::shared_ptr<const AnswerEngine> onDeviceEngine(const std::string&, const std::optional<std::string>&) const override {
        ++*engines_;
        return std::make_shared<PreviewAnswerEngine>(0.0);
    }
    void unloadModel() const override {}
    void releaseLeftoverLock() const override {}
    bool isKnowledgeFolder(const std::string&) const override { return false; }
    std::vector<std::string> defaultKnowledgeFolders() const override { return {}; }
    void warmUpKnowledge(const std::string&) const override {}

private:
    fs::path modelFolder_;
    std::shared_ptr<std::atomic<int>> engines_;
};

// The main window as the program builds it, over the test's application and installer.
constexpr const char* harness = R"(
import QtQuick
import Ovrane
MainWindow {
    required property OvraneApp theApp
    required property var theInstaller
    store: theApp.store
    settings: theApp.settings
    app: theApp
    showFirstRun: theApp.showFirstRun
    installer: theInstaller
}
)";

// The first item named `name` that is shown, depth first.
QQuickItem* shown(QQuickItem* item, const QString& name) {
    if (!item || !item->isVisible()) return nullptr;
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = shown(child, name)) return found;
    }
    return nullptr;
}

void click(QQuickWindow* window, QQuickItem* item) {
    ASSERT_TRUE(item);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

struct Window {
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;

    Window(OvraneApp& app, ContentInstallerModel& installer) {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData(harness, QUrl(QStringLiteral("file:///first_run_flow.qml")));
        QObject* made = component.createWithInitialProperties(
            {{QStringLiteral("theApp"), QVariant::fromValue(&app)},
             {QStringLiteral("theInstaller"), QVariant::fromValue(&installer)}});
        if (!made) ADD_FAILURE() << component.errorString().toStdString();
        window.reset(qobject_cast<QQuickWindow*>(made));
        if (window) {
            window->show();
            window->requestActivate();
            EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        }
    }
    QQuickItem* find(const QString& name) const { return shown(window->contentItem(), name); }
    QQuickItem* firstRun() const { return window->findChild<QQuickItem*>(QStringLiteral("firstRun")); }
};

bool settle(const std::function<bool()>& done, int ms = 10000) { return QTest::qWaitFor(done, ms); }

TEST(FirstRunFlow, PagesDownloadFailureResumeAndTheNextStart) {
    testing::ServedPacks served;
    const auto catalog = served.catalog({served.pack("big", "model", 300000, "standard"),
                                         served.pack("small", "model", 150000, "light"),
                                         served.pack("kb", "knowledge", 30000)});
    // The model arrives in pieces; the knowledge pack breaks off after a third.
    served.server.setMode(R"({"path": "/packs/big/data.bin", "mode": "trickle", "n": 30000, "ms": 30})");
    served.server.setMode(R"({"path": "/packs/kb/data.bin", "mode": "cut", "n": 10000})");
    content::ContentInstaller installer(catalog, testing::ServedPacks::environment());
    ContentInstallerModel model(installer);

    // The prepare page finds the model once its pack is in place and loads it
    // through a host that only counts.
    const fs::path modelFolder = served.data / "models" / "big";
    auto loads = std::make_shared<std::atomic<int>>(0);
    auto engines = std::make_shared<std::atomic<int>>(0);
    PreparePresenter::setServiceFactory([modelFolder, loads] {
        PrepareServices s = PrepareServices::system(nullptr);
        s.resolveModelFolder = [modelFolder](const std::string&) -> std::optional<std::string> {
            if (!fs::is_directory(modelFolder)) return std::nullopt;
            return modelFolder.string();
        };
        s.loadModel = [loads](const std::string&, const std::function<void(std::string)>&, std::stop_token) { ++*loads; };
        s.modelFinished = [] {};
        s.checks = nullptr;  // the served pack stands in for a model: no folder check
        return s;
    });

    const QString settingsFile = QString::fromStdString((served.home.path() / "OVRANE.conf").string());
    {
        OvraneApp app(std::make_unique<AppSettings>(settingsFile), std::make_unique<StandInServices>(modelFolder, engines), {});
        app.followContent(model);
        ASSERT_TRUE(app.showFirstRun());
        // No model yet: the preview engine answers.
        ASSERT_TRUE(app.store()->engine());
        EXPECT_EQ(engines->load(), 0);
        Window w(app, model);
        ASSERT_TRUE(w.window);

        // The brand page first; Return leads to the prepare page.
        ASSERT_TRUE(w.find(QStringLiteral("brandOrb")));
        EXPECT_FALSE(w.find(QStringLiteral("startButton")));
        QTest::keyClick(w.window.get(), Qt::Key_Return);
        ASSERT_TRUE(settle([&] { return w.find(QStringLiteral("startButton")) != nullptr; }));
        ASSERT_TRUE(settle([&] { return w.find(QStringLiteral("brandOrb")) == nullptr; }, 2000));
        auto* presenter = w.window->findChild<PreparePresenter*>(QStringLiteral("preparePresenter"));
        ASSERT_TRUE(presenter);
        EXPECT_EQ(presenter->loading().kind, PreparePresenter::LoadState::Kind::idle);  // no model yet

        // The larger model, whatever this computer's size, then download.
        click(w.window.get(), w.find(QStringLiteral("tier:standard")));
        // Return on a focused control of the card does not start.
        ASSERT_TRUE(w.find(QStringLiteral("tier:standard"))->hasActiveFocus());
        QTest::keyClick(w.window.get(), Qt::Key_Return);
        EXPECT_FALSE(app.settings()->firstRunDone());
        EXPECT_TRUE(w.find(QStringLiteral("startButton")));
        std::vector<qint64> seen;
        QObject::connect(&model, &ContentInstallerModel::stateChanged, [&] {
            if (model.title() == QStringLiteral("big 팩") && !model.checking()) seen.push_back(model.done());
        });
        click(w.window.get(), w.find(QStringLiteral("downloadButton")));
        ASSERT_TRUE(settle([&] { return w.find(QStringLiteral("progressBar")) != nullptr; }))
            << model.kind().toStdString() << " " << model.message().toStdString();

        // The model pack lands (revision grows): the pre-load follows it once.
        ASSERT_TRUE(settle([&] { return model.revision() >= 1; }));
        // The installed model replaces the preview engine.
        ASSERT_TRUE(settle([&] { return engines->load() >= 1; }));
        const AnswerEngine* onDevice = app.store()->engine().get();
        ASSERT_TRUE(settle([&] { return presenter->loading().kind == PreparePresenter::LoadState::Kind::loaded; }));
        // The failed run's end may raise the revision while the first load is
        // still on its way, which restarts it once; after the load nothing does.
        const int loadsWhenLoaded = loads->load();
        EXPECT_GE(loadsWhenLoaded, 1);
        EXPECT_LE(loadsWhenLoaded, 2);
        EXPECT_GE(seen.size(), 3u) << "progress moved in steps";
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

        // The knowledge pack breaks off: the card offers to resume.
        ASSERT_TRUE(settle([&] { return model.kind() == QStringLiteral("failed"); }));
        ASSERT_TRUE(settle([&] { return w.find(QStringLiteral("failureText")) != nullptr; }));
        QQuickItem* resume = w.find(QStringLiteral("downloadButton"));
        ASSERT_TRUE(resume);
        EXPECT_TRUE(resume->property("text").toString().startsWith(QStringLiteral("이어서 받기 · ")))
            << resume->property("text").toString().toStdString();
        served.server.reset();
        click(w.window.get(), resume);
        ASSERT_TRUE(settle([&] { return model.kind() == QStringLiteral("finished"); }));
        EXPECT_NE(served.server.log().find("bytes=10000-"), std::string::npos) << "resumed where it broke off";
        ASSERT_TRUE(settle([&] { return w.find(QStringLiteral("doneText")) != nullptr; }));
        // Later revisions do not load the model again; the engine is made anew.
        QTest::qWait(50);
        EXPECT_EQ(loads->load(), loadsWhenLoaded);
        EXPECT_NE(app.store()->engine().get(), onDevice);

        // "시작하기" by Return: the flag is stored and the conversation shows.
        EXPECT_FALSE(app.settings()->firstRunDone());
        QTest::keyClick(w.window.get(), Qt::Key_Return);
        EXPECT_TRUE(app.settings()->firstRunDone());
        EXPECT_FALSE(app.showFirstRun());
        ASSERT_TRUE(settle([&] { return w.firstRun() && !w.firstRun()->property("active").toBool(); }, 2000));
        app.settings()->sync();
    }
    {
        // The next start: straight to the conversation.
        OvraneApp app(std::make_unique<AppSettings>(settingsFile), std::make_unique<StandInServices>(modelFolder, engines), {});
        EXPECT_FALSE(app.showFirstRun());
        Window w(app, model);
        ASSERT_TRUE(w.window);
        QTest::qWait(50);
        EXPECT_FALSE(w.firstRun()->property("active").toBool());
        EXPECT_FALSE(w.find(QStringLiteral("brandOrb")));
    }
    PreparePresenter::setServiceFactory({});
}

}  // namespace
}  // namespace ovrane::app
