// The settings window's view over the user's settings file and the application's
// folder rules: the copy-guard switch and the folder reset buttons write
// through, each write announced once; the folder rows and notes show what the
// settings resolve to.
#include "answer/turn_presenter.h"
#include "core/app_settings.h"
#include "look/theme_controller.h"
#include "core/ovrane_app.h"
#include "settings/licences.h"
#include "test_support.h"

#include <QtCore/QSettings>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

namespace ovrane::app {
namespace {

// Model folders hold config.json; the default model folders, the embedder and
// the open knowledge base are what the test says.
class FolderServices : public EngineServices {
public:
    std::vector<std::string> defaults;
    std::optional<std::string> embedder;
    std::optional<OpenKnowledgeBase> base;

    bool isModelFolder(const std::string& path) const override {
        return std::filesystem::is_regular_file(std::filesystem::path(path) / "config.json");
    }
    std::vector<std::string> defaultModelFolders() const override { return defaults; }
    std::shared_ptr<const AnswerEngine> onDeviceEngine(const std::string&,
                                                       const std::optional<std::string>&) const override {
        return nullptr;
    }
    void unloadModel() const override {}
    void releaseLeftoverLock() const override {}
    void warmUpKnowledge(const std::string&) const override {}
    std::optional<OpenKnowledgeBase> openKnowledgeBase(const std::string&) const override { return base; }
    std::optional<std::string> embedderFolder() const override { return embedder; }
};

// Warnings the view gives while a test runs (binding loops, type errors) fail
// the test: Qt only prints them and carries on with whichever value it had.
class WarningRecorder {
public:
    WarningRecorder() { previous_ = qInstallMessageHandler(&WarningRecorder::record); }
    ~WarningRecorder() { qInstallMessageHandler(previous_); }
    QStringList take() {
        std::lock_guard lock(mutex());
        return std::exchange(seen(), {});
    }

private:
    static void record(QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtDebugMsg || type == QtInfoMsg) return;
        std::lock_guard lock(mutex());
        seen().append(message);
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static QStringList& seen() {
        static QStringList list;
        return list;
    }
    QtMessageHandler previous_;
};

class SettingsWindow : public ::testing::Test {
protected:
    WarningRecorder warnings;
    void TearDown() override {
        const QStringList seen = warnings.take();
        EXPECT_TRUE(seen.isEmpty()) << seen.join(QLatin1Char('\n')).toStdString();
    }
    ovrane::testing::TempDir dir;
    ovrane::testing::ScopedEnv data{"OVRANE_DATA_DIR", (dir.path() / "data").string()};
    ovrane::testing::ScopedEnv infra{"INFRA_DATA", std::nullopt};
    QQmlEngine engine;

    std::unique_ptr<OvraneApp> makeApp(std::unique_ptr<FolderServices> services) {
        return std::make_unique<OvraneApp>(
            std::make_unique<AppSettings>(QString::fromStdString((dir.path() / "settings.conf").string())),
            std::move(services), QStringList{});
    }
    std::unique_ptr<QObject> makeView(AppSettings* settings, OvraneApp* app) {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData("import Ovrane\nSettingsView { width: 480; height: 900 }", QUrl());
        std::unique_ptr<QObject> view(component.createWithInitialProperties(
            {{"settings", QVariant::fromValue(settings)}, {"app", QVariant::fromValue(app)}}));
        EXPECT_TRUE(view) << component.errorString().toStdString();
        return view;
    }
    static QString text(QObject* view, const char* name, const char* property = "text") {
        auto* item = view->findChild<QObject*>(QString::fromLatin1(name));
        EXPECT_TRUE(item) << name;
        return item ? item->property(property).toString() : QString();
    }
    // An item of the view by name, delegates of repeaters included (they are
    // items of the view without being its QObject children).
    static QQuickItem* item(QQuickItem* root, const QString& name) {
        if (!root) return nullptr;
        if (root->objectName() == name) return root;
        for (QQuickItem* child : root->childItems())
            if (QQuickItem* found = item(child, name)) return found;
        return nullptr;
    }
    // The notes the knowledge section shows, top to bottom.
    static QStringList knowledgeNotes(QObject* view) {
        auto* repeater = view->findChild<QObject*>(QStringLiteral("knowledgeNotes"));
        EXPECT_TRUE(repeater);
        QStringList out;
        for (int i = 0; repeater && i < repeater->property("count").toInt(); ++i) {
            QQuickItem* note = nullptr;
            QMetaObject::invokeMethod(repeater, "itemAt", Q_RETURN_ARG(QQuickItem*, note), Q_ARG(int, i));
            if (note) out << note->property("text").toString();
        }
        return out;
    }
};

TEST_F(SettingsWindow, SwitchAndResetButtonsWriteTheSettingsFile) {
    AppSettings settings;
    settings.setModelFolder(QStringLiteral("/chosen/model"));
    auto view = makeView(&settings, nullptr);
    ASSERT_TRUE(view);
    // The code blocks' guard: the engine's one instance.
    auto* codeBlock = engine.singletonInstance<CopyGuard*>(qmlTypeId("Ovrane.Answer", 1, 0, "CopyGuard"));
    ASSERT_TRUE(codeBlock);
    codeBlock->setOff(false);

    auto* guard = view->findChild<QObject*>(QStringLiteral("copyGuard"));
    ASSERT_TRUE(guard);
    EXPECT_TRUE(guard->property("checked").toBool());
    guard->setProperty("checked", false);
    QMetaObject::invokeMethod(guard, "toggled");
    QSettings file(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("OVRANE"), QStringLiteral("OVRANE"));
    file.sync();
    EXPECT_TRUE(file.value("copyGuardOff").toBool());
    // The code block's "다시 묻지 않기" and back: the open window follows.
    codeBlock->setOff(false);
    EXPECT_TRUE(guard->property("checked").toBool());
    codeBlock->setOff(true);
    EXPECT_FALSE(guard->property("checked").toBool());

    auto* reset = view->findChild<QObject*>(QStringLiteral("modelReset"));
    ASSERT_TRUE(reset);
    EXPECT_TRUE(reset->property("visible").toBool());
    EXPECT_TRUE(text(view.get(), "modelNote").startsWith(QStringLiteral("모델이 없어서")));
    QSignalSpy changed(&settings, &AppSettings::modelFolderChanged);
    QMetaObject::invokeMethod(reset, "clicked");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(settings.modelFolder(), QString());
    EXPECT_FALSE(reset->property("visible").toBool());
}

// The folder rows show what the application resolves: a default folder for
// an empty setting, the chosen path when it holds no model, "찾지 못했어요"
// when neither; the knowledge notes follow the open base and the embedder.
TEST_F(SettingsWindow, FolderRowsShowTheResolvedFolders) {
    const auto model = dir.write("data/models/gemma-4-E4B/config.json", "{}").parent_path().string();
    const auto chosen = dir.write("chosen/readme", "").parent_path().string();
    const auto kb = dir.write("kb/infra.sqlite", "").parent_path().string();
    auto services = std::make_unique<FolderServices>();
    services->defaults = {model};
    FolderServices* stand = services.get();
    auto app = makeApp(std::move(services));
    AppSettings* settings = app->settings();
    auto view = makeView(settings, app.get());
    ASSERT_TRUE(view);
    auto* reset = view->findChild<QObject*>(QStringLiteral("modelReset"));

    EXPECT_EQ(text(view.get(), "modelValue", "value"), QString::fromStdString(model));
    EXPECT_EQ(text(view.get(), "modelNote"),
              QStringLiteral("Gemma 4 E4B(4bit)를 이 컴퓨터 안에서 돌려요. 질문은 밖으로 나가지 않아요."));
    EXPECT_FALSE(reset->property("visible").toBool());
    auto* allContent = view->findChild<QObject*>(QStringLiteral("allContent"));
    ASSERT_TRUE(allContent);
    EXPECT_FALSE(allContent->property("visible").toBool()) << "no knowledge folder yet";

    settings->setModelFolder(QString::fromStdString(chosen));
    EXPECT_EQ(text(view.get(), "modelValue", "value"), QString::fromStdString(chosen));
    // The shipped catalog offers no model: the note points to nothing below,
    // and the empty download section is hidden with its heading.
    EXPECT_EQ(text(view.get(), "modelNote"),
              QStringLiteral("모델이 없어서 미리보기 답만 보여 드려요. config.json과 .safetensors 파일이 있는 폴더를 골라 "
                             "주세요."));
    auto* heading = view->findChild<QObject*>(QStringLiteral("downloadHeading"));
    ASSERT_TRUE(heading);
    EXPECT_FALSE(heading->property("visible").toBool());
    EXPECT_TRUE(reset->property("visible").toBool());

    // No knowledge folder: the one not-found note, even without an embedder.
    EXPECT_EQ(text(view.get(), "knowledgeValue", "value"), QStringLiteral("찾지 못했어요"));
    EXPECT_EQ(knowledgeNotes(view.get()),
              QStringList{QStringLiteral("지식베이스를 찾지 못해서 출처 없이 답해요. infra.sqlite가 있는 폴더를 골라 주세요.")});

    settings->setKnowledgeFolder(QString::fromStdString(kb));
    EXPECT_EQ(text(view.get(), "knowledgeValue", "value"), QString::fromStdString(kb));
    EXPECT_FALSE(allContent->property("visible").toBool()) << "the chosen model folder holds no model";
    settings->setModelFolder("");
    // The shipped catalog lists nothing, so with both folders there nothing is missing.
    EXPECT_TRUE(allContent->property("visible").toBool());
    EXPECT_EQ(knowledgeNotes(view.get()), (QStringList{QStringLiteral("첫 질문 때 이 폴더에서 출처를 찾아요."),
                                                       QStringLiteral("bge-m3 모델 폴더를 찾지 못해서 낱말로만 찾아요.")}));

    // Opened meanwhile, with an embedder: seen when the window is built again.
    stand->base = OpenKnowledgeBase{"2026-02-03", 5, true};
    stand->embedder = "/e";
    view = makeView(settings, app.get());
    EXPECT_EQ(knowledgeNotes(view.get()), QStringList{QStringLiteral("2026-02-03에 만든 자료 5건에서 출처를 찾아요.")});
}

// The other settings the window changes: the theme from its radio options (in
// the order system, night, dawn whatever is stored), and both folders from
// their pickers (the path of the folder returned, spaces, Hangul and "%"
// included), written once each and only when they change; a cancelled picker
// changes nothing.
TEST_F(SettingsWindow, ThemeOptionsAndFolderPickersWriteTheirSettings) {
    auto app = makeApp(std::make_unique<FolderServices>());
    AppSettings* settings = app->settings();
    ThemeController& theme = ThemeController::instance();
    theme.setCurrent(QStringLiteral("dawn"));
    auto view = makeView(settings, app.get());
    ASSERT_TRUE(view);

    std::vector<std::pair<qreal, QString>> options;
    for (const char* raw : {"dawn", "night", "system"}) {
        auto* option = item(qobject_cast<QQuickItem*>(view.get()), QStringLiteral("theme-") + QLatin1String(raw));
        ASSERT_TRUE(option) << raw;
        options.emplace_back(option->mapToScene({0, 0}).y(), QLatin1String(raw));
    }
    std::sort(options.begin(), options.end());
    EXPECT_EQ(options[0].second, "system");
    EXPECT_EQ(options[1].second, "night");
    EXPECT_EQ(options[2].second, "dawn");

    auto* night = item(qobject_cast<QQuickItem*>(view.get()), QStringLiteral("theme-night"));
    auto* dawn = item(qobject_cast<QQuickItem*>(view.get()), QStringLiteral("theme-dawn"));
    EXPECT_TRUE(dawn->property("checked").toBool());
    QSignalSpy themeChanged(&theme, &ThemeController::currentChanged);
    QMetaObject::invokeMethod(night, "clicked");
    EXPECT_EQ(theme.current(), QStringLiteral("night"));
    EXPECT_EQ(themeChanged.count(), 1);
    EXPECT_TRUE(night->property("checked").toBool());
    EXPECT_FALSE(dawn->property("checked").toBool());
    EXPECT_EQ(AppSettings().theme(), QStringLiteral("night"));
    theme.setCurrent(QStringLiteral("dawn"));

    const QString chosen = QString::fromStdString((dir.path() / "내 모델 100%").string());
    for (const char* name : {"modelPicker", "knowledgePicker"}) {
        SCOPED_TRACE(name);
        const bool model = name == std::string("modelPicker");
        auto* picker = view->findChild<QObject*>(QLatin1String(name));
        ASSERT_TRUE(picker);
        QSignalSpy written(settings, model ? &AppSettings::modelFolderChanged : &AppSettings::knowledgeFolderChanged);
        QMetaObject::invokeMethod(picker, "rejected");
        EXPECT_EQ(written.count(), 0);
        // What the picker's confirmation does with the folder it returns.
        const QVariant which = QString::fromLatin1(model ? "model" : "knowledge");
        const QVariant url = QUrl::fromLocalFile(chosen);
        QMetaObject::invokeMethod(view.get(), "folderChosen", Q_ARG(QVariant, which), Q_ARG(QVariant, url));
        EXPECT_EQ(model ? settings->modelFolder() : settings->knowledgeFolder(), chosen);
        QMetaObject::invokeMethod(view.get(), "folderChosen", Q_ARG(QVariant, which), Q_ARG(QVariant, url));
        EXPECT_EQ(written.count(), 1);
        // Not a model (or knowledge) folder: the path itself shows, with the reset button.
        EXPECT_EQ(text(view.get(), model ? "modelValue" : "knowledgeValue", "value"), chosen);
        auto* reset = view->findChild<QObject*>(QLatin1String(model ? "modelReset" : "knowledgeReset"));
        EXPECT_TRUE(reset->property("visible").toBool());
        QMetaObject::invokeMethod(reset, "clicked");
        EXPECT_EQ(written.count(), 2);
        EXPECT_FALSE(reset->property("visible").toBool());
    }
    // A folder name that is not UTF-8 (bytes a Linux file name may hold) is still taken.
    const QUrl latin1(QStringLiteral("file:///tmp/caf%E9"));
    QMetaObject::invokeMethod(view.get(), "folderChosen", Q_ARG(QVariant, QVariant(QStringLiteral("model"))),
                              Q_ARG(QVariant, QVariant(latin1)));
    EXPECT_EQ(settings->modelFolder(), latin1.toLocalFile());
    EXPECT_FALSE(settings->modelFolder().isEmpty());
}

// The licences window: another record's text starts at its top; with nothing
// chosen the placeholder shows its symbol; the notice is looked at again when
// the window comes to the front.
TEST_F(SettingsWindow, LicencesViewScrollsBackPlaceholderAndRefreshesOnActivation) {
    std::filesystem::create_directories(dir.path() / "knowledge");
    std::ofstream(dir.path() / "knowledge" / "NOTICE.txt") << "고지";
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQuickWindow window;
    window.resize(900, 640);
    QQmlComponent component(&engine);
    component.setData("import Ovrane\nLicensesView { anchors.fill: parent }", QUrl());
    std::unique_ptr<QObject> created(component.beginCreate(engine.rootContext()));
    ASSERT_TRUE(created) << component.errorString().toStdString();
    auto* view = qobject_cast<QQuickItem*>(created.get());
    view->setParentItem(window.contentItem());
    component.completeCreate();
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isExposed(); }, 5000));

    auto* licences = view->findChild<Licences*>(QStringLiteral("licences"));
    ASSERT_TRUE(licences);
    ASSERT_GE(licences->appItems().size(), 2);
    auto* scroll = item(view, QStringLiteral("licenceDetailScroll"));
    ASSERT_TRUE(scroll);
    auto* flick = scroll->property("contentItem").value<QQuickItem*>();
    ASSERT_TRUE(flick);
    // The first record (Qt: the LGPL and the GPL) is long; read down into it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return flick->property("contentHeight").toReal() > 2000; }, 5000));
    flick->setProperty("contentY", 1500);
    licences->setSelection(licences->appItems()[1].toMap().value("id").toString());
    EXPECT_EQ(flick->property("contentY").toReal(), 0);

    auto* symbol = item(view, QStringLiteral("licencePlaceholderSymbol"));
    ASSERT_TRUE(symbol);
    EXPECT_FALSE(symbol->isVisible());
    licences->setSelection(QStringLiteral("no-such-record"));
    EXPECT_TRUE(symbol->isVisible());
    EXPECT_EQ(symbol->property("name").toString(), QStringLiteral("doc.text"));
    EXPECT_TRUE(symbol->property("known").toBool());

    // A notice written while the window is open is read when it is activated again.
    licences->setKnowledgeFolder(QString::fromStdString((dir.path() / "knowledge").string()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !licences->knowledgeItem().isEmpty(); }, 5000));
    const int reads = licences->noticeReads();
    std::ofstream(dir.path() / "knowledge" / "NOTICE.txt") << "바뀐 고지입니다";
    QWindow other;
    other.show();
    other.requestActivate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isActive(); }, 5000));
    window.requestActivate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isActive(); }, 5000));
    EXPECT_EQ(licences->noticeReads(), reads + 1);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return licences->knowledgeItem().value("text").toString() == QStringLiteral("바뀐 고지입니다"); }, 5000));
}

}  // namespace
}  // namespace ovrane::app
