/*
 * Tests the app object that ties settings, engine choice, chat store and start-up together. Most
 * tests give it fake services that record warm-ups, unloads and lock releases, with settings and
 * data in a temporary folder; a few use the system services to check that the real folder rules
 * lead to the same choices. A settings change travels from the settings object to the app, which
 * rebuilds the store's engine and calls the services, and the tests read the result from the store
 * and the record. Answers finish through the event loop, so the tests wait with qWaitFor instead
 * of blocking. The last test covers signals reaching that loop.
 */
#include "core/chat_store.h"
#include "firstrun/prepare_presenter.h"
#include "folder_builder.h"
#include "core/ovrane_app.h"
#include "scripted_engine.h"
#include "app/signal_watcher.h"
#include "test_support.h"

#include "ovrane/kit/answer/preview_answer_engine.h"
#include "ovrane/knowledge/knowledge_base.h"

#include "ovrane/engine/model_tier.h"
#include "ovrane/kit/answer/prompts.h"
#include "ovrane/kit/text/error.h"
#include "ovrane/model/model_error.h"
#include "ovrane/model/model_host.h"
#include "ovrane/model/on_device_answer_engine.h"

#include <QtCore/QSettings>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <thread>

namespace ovrane::app {
namespace {

using testing::Gate;
using testing::ScriptedEngine;

// Model folders are folders holding config.json; the on-device engine is a
// scripted engine that remembers its folders; warm-ups, unloads and lock
// releases are recorded instead of done.
class FakeServices : public EngineServices {
public:
    // Shared between the fixture and the services the app owns, so a test can still read the
    // counts when the services are out of its reach or gone. Apps made by one test add to the same
    // record.
    struct Record {
        std::vector<std::string> warmUps;
        int unloads = 0;
        int lockReleases = 0;
    };
    class OnDevice : public ScriptedEngine {
    public:
        // The parameters have the members' names; inside the initialisers the moved values are the
        // parameters.
        OnDevice(std::string model, std::optional<std::string> knowledge)
            : model(std::move(model)), knowledge(std::move(knowledge)) {}
        std::string model;
        std::optional<std::string> knowledge;
    };

    // The script, when given, runs on each on-device engine that is built, including those rebuilt
    // after a settings change. It must therefore be callable more than once.
    FakeServices(std::vector<std::string> defaults, std::shared_ptr<Record> record,
                 std::function<void(OnDevice&)> script = {})
        : defaults_(std::move(defaults)), record_(std::move(record)), script_(std::move(script)) {}

    bool isModelFolder(const std::string& path) const override {
        // A missing folder or file is simply false here, not an error, so tests can pass folders
        // that do not exist.
        return std::filesystem::is_regular_file(std::filesystem::path(path) / "config.json");
    }
    std::vector<std::string> defaultModelFolders() const override { return defaults_; }
    std::shared_ptr<const AnswerEngine> onDeviceEngine(const std::string& model,
                                                       const std::optional<std::string>& knowledge) const override {
        // The engine is scripted while it can still be changed, since callers receive it as const.
        auto engine = std::make_shared<OnDevice>(model, knowledge);
        if (script_) script_(*engine);
        return engine;
    }
    // The service methods are const, but the record is reached through a pointer, so they can
    // still count.
    void unloadModel() const override { ++record_->unloads; }
    void releaseLeftoverLock() const override { ++record_->lockReleases; }
    void warmUpKnowledge(const std::string& folder) const override { record_->warmUps.push_back(folder); }

private:
    std::vector<std::string> defaults_;
    std::shared_ptr<Record> record_;
    std::function<void(OnDevice&)> script_;
};

class AppStart : public ::testing::Test {
protected:
    // Must stay the first member: the environment values and the model and knowledge folders below
    // are built from its path, and members are initialised in the order they are declared.
    ovrane::testing::TempDir dir;
    ovrane::testing::ScopedEnv home{"HOME", dir.path().string()};
    ovrane::testing::ScopedEnv data{"OVRANE_DATA_DIR", (dir.path() / "data").string()};
    // The default knowledge folder is taken from INFRA_DATA, so a value from the machine running
    // the tests would change their results. The one test that needs it sets its own.
    ovrane::testing::ScopedEnv infra{"INFRA_DATA", std::nullopt};
    std::shared_ptr<FakeServices::Record> record = std::make_shared<FakeServices::Record>();

    // write gives the file's path, and its parent is the folder wanted. The fake rule looks for
    // the file alone, so the contents do not matter here.
    std::string modelFolder(const std::string& name) { return dir.write(name + "/config.json", "{}").parent_path().string(); }
    // An empty infra.sqlite is enough to count as a knowledge folder; nothing opens it as a
    // database in the tests that use this helper.
    std::string knowledgeFolder(const std::string& name) {
        return dir.write(name + "/infra.sqlite", "").parent_path().string();
    }
    QString settingsPath() const { return QString::fromStdString((dir.path() / "settings.conf").string()); }

    // Each call builds a new app on the same settings file and the same record. A second app in
    // one test therefore sees what was stored before it.
    std::unique_ptr<OvraneApp> makeApp(std::vector<std::string> defaults = {}, QStringList arguments = {},
                                       std::function<void(FakeServices::OnDevice&)> script = {}) {
        return std::make_unique<OvraneApp>(std::make_unique<AppSettings>(settingsPath()),
                                           std::make_unique<FakeServices>(std::move(defaults), record, std::move(script)),
                                           std::move(arguments));
    }
    // Gives null when the store holds the preview engine. The pointer owns nothing, so use it
    // while the store still keeps that engine.
    static const FakeServices::OnDevice* onDevice(ChatStore* store) {
        return dynamic_cast<const FakeServices::OnDevice*>(store->engine().get());
    }
};

TEST_F(AppStart, EngineChoiceTable) {
    const std::string modelA = modelFolder("models/a");
    const std::string modelB = modelFolder("models/b");
    const std::string notModel = dir.write("models/empty/readme", "").parent_path().string();
    const std::string kb = knowledgeFolder("kb");
    struct Row {
        const char* name;
        std::string modelSetting;
        std::string knowledgeSetting;
        std::vector<std::string> defaults;
        std::optional<std::string> wantModel;  // none: the preview engine
        std::optional<std::string> wantKnowledge;
    };
    // Two rules meet in these rows. An empty setting takes the first default that is a model
    // folder, while any other text stands by itself: if it is no model folder the result is the
    // preview engine, even when a default would have passed. A bad knowledge folder costs only the
    // knowledge, not the model.
    const Row rows[] = {
        {"empty setting, first passing default", "", "", {notModel, modelB, modelA}, modelB, std::nullopt},
        {"empty setting, no default passes", "", kb, {notModel}, std::nullopt, std::nullopt},
        {"a setting that is no model folder wins over defaults", notModel, "", {modelA}, std::nullopt, std::nullopt},
        {"blanks are a setting, not empty", " ", "", {modelA}, std::nullopt, std::nullopt},
        {"a model folder setting", modelA, kb, {modelB}, modelA, kb},
        {"knowledge setting that is no knowledge folder", modelA, notModel, {}, modelA, std::nullopt},
    };
    for (const auto& row : rows) {
        auto app = makeApp(row.defaults);
        app->settings()->setModelFolder(QString::fromStdString(row.modelSetting));
        app->settings()->setKnowledgeFolder(QString::fromStdString(row.knowledgeSetting));
        // The row's values are handed over directly, and the store's own engine is compared with
        // the same expectation below, so both ways to an engine must agree.
        auto engine = app->makeEngine(row.modelSetting, row.knowledgeSetting);
        if (!row.wantModel) {
            auto* preview = dynamic_cast<const PreviewAnswerEngine*>(engine.get());
            ASSERT_NE(preview, nullptr) << row.name;
            EXPECT_EQ(preview->pace(), 0.6) << row.name;
        } else {
            auto* device = dynamic_cast<const FakeServices::OnDevice*>(engine.get());
            ASSERT_NE(device, nullptr) << row.name;
            EXPECT_EQ(device->model, *row.wantModel) << row.name;
            EXPECT_EQ(device->knowledge, row.wantKnowledge) << row.name;
        }
        EXPECT_EQ(app->store()->engine()->isPreview(), !row.wantModel) << row.name << ": the store's first engine";
        std::filesystem::remove(dir.path() / "settings.conf");
    }
}

// The model host's own folder rules: a model folder of this computer's tier
// under the data folder gives the on-device engine with the knowledge folder
// and the system prompt.
TEST_F(AppStart, TheModelHostsFoldersChooseTheOnDeviceEngine) {
    // The folder name depends on the tier of the computer running the test, so it is looked up the
    // way the host does it instead of being written out.
    const auto tier = engine::ModelTier::forThisPC(std::nullopt);
    const auto folder = dir.path() / "data" / "models" / model::OnDeviceAnswerEngine::folderNames().at(tier);
    const std::string kb = knowledgeFolder("kb");
    OvraneApp app(std::make_unique<AppSettings>(settingsPath()), EngineServices::system(), {});

    // The helper takes paths relative to the temporary folder, hence the conversion.
    dir.write((folder / "config.json").lexically_relative(dir.path()).string(), "{}");
    EXPECT_TRUE(app.makeEngine("", kb)->isPreview()) << "config.json alone is no model folder";

    dir.write((folder / "model.safetensors").lexically_relative(dir.path()).string(), "");
    // The same app is asked again after the weights file appears, so the folders must be examined
    // at each call and not remembered from the first.
    auto engine = app.makeEngine("", kb);
    auto* device = dynamic_cast<const model::OnDeviceAnswerEngine*>(engine.get());
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->folder(), folder);
    EXPECT_EQ(device->knowledgeFolder(), kb);
    EXPECT_EQ(device->system(), Prompts::system);
}

// The embedder folder the views show is the one the engine would get.
TEST_F(AppStart, TheEmbedderFolderComesFromTheModelHost) {
    OvraneApp app(std::make_unique<AppSettings>(settingsPath()), EngineServices::system(), {});
    // Pointing the variable at a folder that does not exist gives an empty answer, whatever
    // embedder the machine has.
    ovrane::testing::ScopedEnv none("BGE_M3", (dir.path() / "no-embedder").string());
    EXPECT_EQ(app.embedderFolder(), "");
    const auto folder = dir.write("bge/config.json", R"({"model_type": "xlm-roberta"})").parent_path();
    dir.write("bge/model.safetensors", "");
    // Set after the app was built, and still seen: the variable is read when the folder is asked
    // for.
    ovrane::testing::ScopedEnv set("BGE_M3", folder.string());
    EXPECT_EQ(app.embedderFolder(), QString::fromStdString(folder.string()));
}

// The pre-load's view of a host whose loader fails: every failure is the
// host's Korean text, and a stop is no failure.
TEST_F(AppStart, ModelLoadErrorsAsThePreLoadSeesThem) {
    // The two ways a load may end here. A stop has its own exception and carries no text, so it
    // cannot be shown to the user as a failure.
    enum class Seen { stopped, error };
    struct Case {
        const char* name;
        std::function<void()> loaderThrows;
        Seen seen;
        std::string description;
    };
    const std::string folder = modelFolder("models/default");
    // A ModelError keeps its own text. Other exceptions, whether from the standard library or the
    // project's Error, are replaced by the general load failure, so their English details do not
    // reach the user.
    const Case cases[] = {
        {"host error", [] { throw model::ModelError::lockTimeout(); }, Seen::error,
         "영상 작업이 길어져서 지금은 답할 수 없어요. 잠시 뒤에 다시 시도해 주세요."},
        {"folder gone", [&] { throw model::ModelError::folderMissing(folder); }, Seen::error,
         "모델 폴더를 찾지 못했어요: " + folder},
        {"runtime error", [] { throw std::runtime_error("safetensors header too large"); }, Seen::error,
         model::ModelError::of(model::ModelError::Kind::loadFailed).description()},
        {"plain Error", [] { throw text::Error("config.json: missing hidden_size"); }, Seen::error,
         model::ModelError::of(model::ModelError::Kind::loadFailed).description()},
        {"host stopped", [] { throw model::ModelHost::Stopped{}; }, Seen::stopped, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model::ModelHost host(
            [&c](const std::filesystem::path&) -> std::shared_ptr<const runtime::LanguageModel> {
                c.loaderThrows();
                // Each case throws on the line before, so this is here for the return type alone.
                return nullptr;
            },
            nullptr);
        // An exception of another type would pass both handlers and fail the test, which makes
        // these two the whole contract of the load.
        try {
            loadModelInto(host, folder, [](std::string) {}, {});
            ADD_FAILURE() << "the load did not fail";
        } catch (const ModelLoadStopped&) {
            EXPECT_EQ(c.seen, Seen::stopped);
        } catch (const text::Error& e) {
            EXPECT_EQ(c.seen, Seen::error);
            EXPECT_EQ(e.description(), c.description);
        }
        // Checked after each ending, failed or stopped: a lock kept here would hold up whatever
        // else waits for it.
        EXPECT_FALSE(host.holdsLock());
    }
}

// A model folder the runtime refuses reads in Korean in the conversation and
// on the first-run pages' model row, both naming the unsupported model type:
// the model row asks the model host's folder check before loading, as the
// settings window does, and a failed load asks the same check.
TEST_F(AppStart, AFailingModelReadsInKoreanInTheConversationAndOnThePreparePage) {
    const auto tier = engine::ModelTier::forThisPC(std::nullopt);
    const auto folder = dir.path() / "data" / "models" / model::OnDeviceAnswerEngine::folderNames().at(tier);
    // Both files are present, so the folder passes as a model folder and the on-device engine is
    // chosen. The refusal then comes from the model type, at the time the model is needed.
    dir.write((folder / "config.json").lexically_relative(dir.path()).string(), R"({"model_type": "llama"})");
    dir.write((folder / "model.safetensors").lexically_relative(dir.path()).string(), "");
    OvraneApp app(std::make_unique<AppSettings>(settingsPath()), EngineServices::system(), {});
    const std::string want = model::ModelError::of(model::ModelError::Kind::modelUnsupported).description();

    ChatStore store(app.makeEngine("", ""));
    // Without this, a folder that was not picked up would leave the preview engine to answer, and
    // the failure below would be hard to explain.
    ASSERT_FALSE(store.engine()->isPreview());
    store.setDraft("terraform S3 버킷 예제를 보여 줘");
    store.send();
    // qWaitFor keeps the event loop running, which the store needs to hear that the answer ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.answering(); }, 10000));
    ASSERT_EQ(store.turns().size(), 1u);
    EXPECT_EQ(store.turns()[0].failure, want);

    // The services get the app's address, so the app must outlive the presenter; being declared
    // earlier, it does.
    PreparePresenter prepare(PrepareServices::system(&app));
    prepare.preloadModel();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return prepare.loading().kind == PreparePresenter::LoadState::Kind::failed; }, 10000));
    EXPECT_EQ(prepare.loading().message, want);
    EXPECT_EQ(prepare.modelLine(), want);
}

// What the views ask: the folders the settings resolve to (the same rule as
// the engine choice) and the knowledge base only once something opened it.
TEST_F(AppStart, ViewsSeeTheResolvedFoldersAndOnlyAnOpenKnowledgeBase) {
    const std::string model = modelFolder("models/default");
    const std::string notModel = dir.write("models/empty/readme", "").parent_path().string();
    const auto kb = dir.path() / "kb";
    knowledge::fixtures::BuildOptions options;
    // The date is read back below from the open base. A dimension of 0 builds the folder without
    // vectors, which is why hasVectors is expected to be false.
    options.built = "2026-05-01";
    options.dim = 0;
    knowledge::fixtures::buildFolder(
        kb, ovrane::testing::readFile(std::string(OVRANE_KNOWLEDGE_TEST_DATA) + "/mini.sql"), options);
    auto app = makeApp({model});

    EXPECT_EQ(app->modelFolderFor(""), QString::fromStdString(model)) << "empty: the first default";
    // The default model folder would pass, but it is not used in place of a folder the user chose.
    EXPECT_EQ(app->modelFolderFor(QString::fromStdString(notModel)), "") << "a chosen non-model folder stands alone";
    EXPECT_EQ(app->knowledgeFolderFor(QString::fromStdString(kb.string())), QString::fromStdString(kb.string()));
    EXPECT_EQ(app->knowledgeFolderFor(QString::fromStdString(notModel)), "");
    EXPECT_EQ(app->embedderFolder(), "") << "the stand-in services have no embedder";

    const QString folder = QString::fromStdString(kb.string());
    // Asking about a base nobody has opened gives an empty map. The next line makes sure the
    // question itself did not open it.
    EXPECT_TRUE(app->openKnowledgeBase(folder).isEmpty()) << "asking never opens the base";
    EXPECT_EQ(knowledge::KnowledgeBase::ifOpen(kb.string()), nullptr);
    // Held to the end of the test, so the base stays open while the app is asked about it.
    auto open = knowledge::KnowledgeBase::shared(kb.string());
    // The trailing slash is deliberate: two spellings of one folder must find the same open base.
    const QVariantMap base = app->openKnowledgeBase(folder + "/");
    EXPECT_EQ(base.value("built").toString(), "2026-05-01");
    EXPECT_EQ(base.value("chunkCount").toLongLong(), static_cast<qlonglong>(open->chunkCount()));
    EXPECT_GT(base.value("chunkCount").toLongLong(), 0);
    EXPECT_FALSE(base.value("hasVectors").toBool());
    // An empty path and a folder without a knowledge base both give an empty map, so a view needs
    // one check for all of them.
    EXPECT_TRUE(app->openKnowledgeBase("").isEmpty());
    EXPECT_TRUE(app->openKnowledgeBase(QString::fromStdString(notModel)).isEmpty());
}

TEST_F(AppStart, StartWarmsTheDefaultKnowledgeFolderAndReleasesTheLock) {
    const std::string kb = knowledgeFolder("infra-data");
    ovrane::testing::ScopedEnv infraData("INFRA_DATA", kb);
    auto app = makeApp();
    app->start();
    // Comparing the whole list also shows that the folder was warmed exactly once.
    EXPECT_EQ(record->warmUps, std::vector<std::string>{kb});
    EXPECT_EQ(record->lockReleases, 1);
    EXPECT_EQ(app->resolveKnowledgeFolder(""), kb);

    // A setting that is not a knowledge folder: no warm-up, no folder.
    record->warmUps.clear();
    // Written through a separate settings object on the same file before the second app exists.
    // INFRA_DATA is still set at this point, so the empty list shows that a chosen folder, even a
    // missing one, keeps the default out.
    AppSettings(settingsPath()).setKnowledgeFolder(QString::fromStdString((dir.path() / "nothing").string()));
    auto second = makeApp();
    second->start();
    EXPECT_TRUE(record->warmUps.empty());
}

// Every stored key, through the one settings object: absent reads as the
// default, writing the default or the same value announces nothing, a change
// is announced once, lands in the file under the key's name and is read at
// once by every other object on the file, and after the process too.
TEST_F(AppStart, SettingsPersistAndNotifyOnlyOnChange) {
    // One row per stored key. read and write wrap the typed getter and setter in QVariant, and
    // changed is the signal, so one loop can treat text and yes/no settings alike. A new setting
    // needs a row here to be covered.
    struct Key {
        const char* name;
        QVariant absent, set;
        std::function<QVariant(const AppSettings&)> read;
        std::function<void(AppSettings&, const QVariant&)> write;
        void (AppSettings::*changed)();
    } keys[] = {
        {AppSettings::modelFolderKey, QString(), QStringLiteral("/m"), [](auto& s) { return QVariant(s.modelFolder()); },
         [](auto& s, auto& v) { s.setModelFolder(v.toString()); }, &AppSettings::modelFolderChanged},
        {AppSettings::knowledgeFolderKey, QString(), QStringLiteral("/k 지식"),
         [](auto& s) { return QVariant(s.knowledgeFolder()); },
         [](auto& s, auto& v) { s.setKnowledgeFolder(v.toString()); }, &AppSettings::knowledgeFolderChanged},
        {AppSettings::firstRunDoneKey, false, true, [](auto& s) { return QVariant(s.firstRunDone()); },
         [](auto& s, auto& v) { s.setFirstRunDone(v.toBool()); }, &AppSettings::firstRunDoneChanged},
        {AppSettings::themeKey, QString(), QStringLiteral("night"), [](auto& s) { return QVariant(s.theme()); },
         [](auto& s, auto& v) { s.setTheme(v.toString()); }, &AppSettings::themeChanged},
        {AppSettings::copyGuardOffKey, false, true, [](auto& s) { return QVariant(s.copyGuardOff()); },
         [](auto& s, auto& v) { s.setCopyGuardOff(v.toBool()); }, &AppSettings::copyGuardOffChanged},
    };
    // The names are spelled out because they are what the file holds: a renamed key would no
    // longer find the value a user has stored.
    EXPECT_EQ(std::string(AppSettings::themeKey), "ovraneTheme");
    EXPECT_EQ(std::string(AppSettings::copyGuardOffKey), "copyGuardOff");
    {
        // Two objects on one file. The reader is asked before any sync, so it must see the other's
        // change without the file being written first.
        AppSettings settings(settingsPath()), reader(settingsPath());
        for (const auto& key : keys) {
            SCOPED_TRACE(key.name);
            EXPECT_EQ(key.read(settings), key.absent);
            // Made before the first write, so it counts all three writes: the default, the new
            // value and the same value again. Just the middle one may be announced.
            QSignalSpy changed(&settings, key.changed);
            key.write(settings, key.absent);
            EXPECT_EQ(changed.size(), 0) << "writing the default to an absent key changes nothing";
            key.write(settings, key.set);
            key.write(settings, key.set);
            EXPECT_EQ(changed.size(), 1);
            EXPECT_EQ(key.read(reader), key.set) << "one cache for the file in the process";
        }
        // Pushes pending changes to the file before the objects are closed and the file is opened
        // again below.
        settings.sync();
    }
    QSettings file(settingsPath(), QSettings::IniFormat);
    AppSettings again(settingsPath());
    for (const auto& key : keys) {
        SCOPED_TRACE(key.name);
        EXPECT_EQ(key.read(again), key.set);
        // Compared as text, because an INI file keeps values as text: a true flag reads back as
        // "true".
        EXPECT_EQ(file.value(key.name).toString(), key.set.toString());
    }
}

TEST_F(AppStart, FirstRunSkipArguments) {
    const struct {
        QStringList arguments;
        bool skip;
    } rows[] = {
        {{"ovrane"}, false},
        {{"ovrane", "-ask"}, true},
        {{"ovrane", "x", "-skipFirstRun"}, true},
        {{"ovrane", "-embedcheck"}, true},
        {{"ovrane", "--ask"}, false},
        {{"ovrane", "-ask=1"}, false},
        {{"ovrane", "-Ask"}, false},
        {{"ovrane", "-skipFirstRun=1"}, false},
        {{"ovrane", "skipFirstRun"}, false},
        {{"ovrane", "ask"}, false},
        {{"ovrane", "-SKIPFIRSTRUN"}, false},
        {{"ovrane", "-EMBEDCHECK"}, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(OvraneApp::shouldSkipFirstRun(row.arguments), row.skip) << row.arguments.join(' ').toStdString();
    }
    auto app = makeApp({}, {"ovrane", "-ask"});
    EXPECT_FALSE(app->showFirstRun());
    EXPECT_FALSE(app->settings()->firstRunDone()) << "the argument never sets the flag";
    auto plain = makeApp();
    EXPECT_TRUE(plain->showFirstRun());
    // Attached after the app is built, so the one signal expected below comes from finishing the
    // first run.
    QSignalSpy shown(plain.get(), &OvraneApp::showFirstRunChanged);
    plain->settings()->setFirstRunDone(true);
    EXPECT_FALSE(plain->showFirstRun());
    EXPECT_EQ(shown.size(), 1);
}

// Every on-device answer waits on one gate, so that reactions meet a running answer.
class Reactions : public AppStart {
protected:
    // Declared before the app, because the script handed to makeApp copies this pointer. The
    // script's own copy keeps the gate alive for each engine built later.
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::string modelA = modelFolder("models/a");
    std::string modelB = modelFolder("models/b");
    std::string kb = knowledgeFolder("kb");
    std::unique_ptr<OvraneApp> app = makeApp({modelA}, {}, [gate = gate](FakeServices::OnDevice& engine) {
        // The token is delivered first and the gate then holds back the end. The answer is
        // therefore visible and still running until a test opens the gate or the app cancels it.
        engine.push({AnswerEvent::token("답"), gate});
    });
    ChatStore* store = app->store();

    // Returns once the first token is shown, so the reaction that follows meets an answer that is
    // really under way. The store must be idle when this is called.
    void startAnswer() {
        store->setDraft("q");
        store->send();
        ASSERT_TRUE(QTest::qWaitFor([&] { return store->turns().back().text == "답"; }, 5000));
    }
};

TEST_F(Reactions, ModelFolderChangeStopsRebuildsAndUnloads) {
    ASSERT_EQ(onDevice(store)->model, modelA);
    startAnswer();
    // Created after the answer has started, so it counts the rebuild from the settings change and
    // nothing earlier.
    QSignalSpy engineSpy(store, &ChatStore::engineChanged);
    app->settings()->setModelFolder(QString::fromStdString(modelB));
    // The swap happens inside the setter call, while the old answer may still be ending; its end
    // is heard through the loop, which is why the stop is checked after a wait.
    EXPECT_EQ(onDevice(store)->model, modelB) << "the new engine is in place at once";
    EXPECT_EQ(record->unloads, 1);
    EXPECT_TRUE(record->warmUps.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->answering(); }, 5000));
    EXPECT_TRUE(store->turns().back().stopped);

    // The settings object announces nothing for an unchanged value, so the app has nothing to
    // react to: no second engine and no second unload.
    app->settings()->setModelFolder(QString::fromStdString(modelB));
    EXPECT_EQ(engineSpy.size(), 1) << "the same value again runs no reaction";
    EXPECT_EQ(record->unloads, 1);
}

TEST_F(Reactions, KnowledgeFolderChangeStopsRebuildsAndWarmsUp) {
    startAnswer();
    app->settings()->setKnowledgeFolder(QString::fromStdString(kb));
    // The new engine gets the folder at once, and the warm-up runs for it as well. The model stays
    // the same, so nothing is unloaded.
    EXPECT_EQ(onDevice(store)->knowledge, kb);
    EXPECT_EQ(record->warmUps, std::vector<std::string>{kb});
    EXPECT_EQ(record->unloads, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->answering(); }, 5000));
    EXPECT_TRUE(store->turns().back().stopped);
}

TEST_F(Reactions, ContentChangeWaitsForTheRunningAnswer) {
    // Idle: rebuilt at once, nothing stopped or unloaded.
    auto before = store->engine();
    app->setContentRevision(1);
    EXPECT_NE(store->engine(), before);
    EXPECT_EQ(record->unloads, 0);
    app->setContentRevision(1);
    // Taken after the repeated revision, so the comparisons below start from the engine in place
    // at that moment.
    auto idleEngine = store->engine();

    // Content arrives while an answer runs: the engine stays until it ends.
    startAnswer();
    // Without config.json the folder is no model folder any more, so a rebuild must fall back to
    // the preview engine. That makes a late rebuild visible, and shows that it examined the
    // folders anew.
    std::filesystem::remove(dir.path() / "models/a/config.json");  // what the new content changes
    app->setContentRevision(2);
    EXPECT_EQ(store->engine(), idleEngine);
    EXPECT_TRUE(store->answering()) << "nothing is cancelled";
    // The answer now ends by itself. The pending rebuild has to wait for this and must not mark
    // the turn as stopped.
    gate->open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->answering(); }, 5000));
    EXPECT_FALSE(store->turns().back().stopped);
    EXPECT_NE(store->engine(), idleEngine) << "rebuilt once the answer ended";
    EXPECT_TRUE(store->engine()->isPreview()) << "the rebuild saw the new state";

    // Once done, the end of a later answer rebuilds nothing more.
    auto settled = store->engine();
    // This answer runs on the preview engine, so the gate plays no part. It is cancelled at once,
    // since its end is all that matters: a pending mark left set would rebuild the engine again.
    store->setDraft("again");
    store->send();
    store->cancelAnswer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->answering(); }, 5000));
    EXPECT_EQ(store->engine(), settled);
}

TEST_F(Reactions, PrepareToQuitEndsTheAnswerAndReleasesTheLock) {
    startAnswer();
    // The extra pointer keeps the engine alive past quitting, so that its running count can still
    // be asked.
    auto engine = std::dynamic_pointer_cast<const FakeServices::OnDevice>(store->engine());
    // The gate stays shut, so the answer cannot finish by itself; quitting has to cancel it. The
    // argument is the longest time to wait for the producer.
    app->prepareToQuit(std::chrono::seconds(5));
    EXPECT_EQ(engine->running(), 0) << "the producer has let go before leaving";
    EXPECT_EQ(record->lockReleases, 1);
    // The producer is already done, but the store learns of it through the event loop, so this
    // needs a wait of its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->answering(); }, 5000));
}

// The handlers catch the signal on whichever thread it lands; the main loop
// hears of it through the pipe.
TEST(SignalWatcher, CaughtSignalArrivesThroughTheLoop) {
    // Has to come before the signals are raised: the default action of each of the three would end
    // the test process.
    ASSERT_TRUE(SignalWatcher::installHandlers());
    SignalWatcher watcher;
    ASSERT_TRUE(watcher.valid());
    QSignalSpy received(&watcher, &SignalWatcher::received);
    // The three ways of sending differ: raise targets the calling thread, here first the main one
    // and then a helper, while kill addresses the process as a whole. The join makes sure the
    // second signal is caught before the third is sent, so the order checked below is fixed.
    raise(SIGHUP);
    std::thread([] { raise(SIGTERM); }).join();
    kill(getpid(), SIGINT);
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 3; }, 5000));
    EXPECT_EQ(received[0][0].toInt(), SIGHUP);
    EXPECT_EQ(received[1][0].toInt(), SIGTERM);
    EXPECT_EQ(received[2][0].toInt(), SIGINT);
    // Handlers belong to the whole process, so the defaults are put back; otherwise Ctrl-C would
    // no longer end the test run.
    for (int s : {SIGTERM, SIGINT, SIGHUP}) signal(s, SIG_DFL);
}

}  // namespace
}  // namespace ovrane::app
