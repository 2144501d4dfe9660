// Folders that resolve but cannot serve, as a user ends up with them: what the
// prepare page and the settings window say of each, with the checks the
// program uses (the model host's folder check with the chat template built,
// the knowledge base's integrity check, the embedder's OpenBLAS), against
// folders generated here and broken on purpose.
#include "firstrun/folder_checks.h"
#include "firstrun/prepare_presenter.h"
#include "settings/settings_presenter.h"

#include "kb_fixture.h"
#include "ovrane/knowledge/knowledge_check.h"
#include "ovrane/knowledge/knowledge_folder.h"
#include "ovrane/model/model_error.h"
#include "test_support.h"
#include "tiny_folders.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace ovrane::app {
namespace {

namespace fs = std::filesystem;
using Kind = model::ModelError::Kind;
using LoadKind = PreparePresenter::LoadState::Kind;
using Problem = knowledge::KnowledgeCheck::Problem;
using knowledge::KnowledgeFolder;

void writeModel(const fs::path& folder, bool chatTemplate, const std::string& modelType = "gemma3") {
    runtime::fixtures::FolderOptions options;
    if (chatTemplate) options.chatTemplate = runtime::fixtures::gemmaTemplate;
    runtime::fixtures::writeModelFolder(folder, options);
    if (modelType != "gemma3") {
        // A Llama folder's configuration in the place of the Gemma one.
        runtime::fixtures::writeFile(folder / "config.json",
                                     R"({"model_type":")" + modelType + R"(","hidden_size":64,"num_hidden_layers":2})");
    }
}


struct Row {
    const char* name;
    bool chatTemplate = true;
    std::string modelType = "gemma3";
    std::function<void(const fs::path& knowledge)> damage = [](const fs::path&) {};
    bool blasMissing = false;
    // What the rows say; none: the usual text.
    std::optional<std::string> model = std::nullopt, knowledge = std::nullopt, embedder = std::nullopt;
};

std::string modelText(Kind kind) { return model::ModelError::of(kind).description(); }

class BrokenFolders : public ::testing::Test {
protected:
    testing::TempDir dir;

    // The prepare page over the folders and `checks`; the model load itself
    // only counts (the check before it is what is tested).
    std::unique_ptr<PreparePresenter> preparePage(const fs::path& model, const fs::path& kb, FolderChecks& checks,
                                                  std::atomic<int>& loads) {
        PrepareServices s;
        s.resolveModelFolder = [model](const std::string&) { return std::optional<std::string>(model.string()); };
        s.resolveKnowledgeFolder = [kb](const std::string&) { return std::optional<std::string>(kb.string()); };
        s.openKnowledge = [](const std::string&) { return std::optional<OpenKnowledgeBase>(); };
        s.loadModel = [&loads](const std::string&, const std::function<void(std::string)>&, std::stop_token) { ++loads; };
        s.modelFinished = [] {};
        s.environment = [](std::string_view) { return std::optional<std::string>(); };
        s.findTool = [](std::string_view, const std::optional<std::string>&) { return std::optional<std::string>(); };
        s.homeDirectory = [] { return std::string("/nowhere"); };
        s.clock = [] { return 0.0; };
        s.offer = [](std::string_view) { return PrepareServices::Offer{}; };
        s.lightTier = [] { return true; };
        s.checks = &checks;
        s.embedderFolder = [this] { return std::optional<std::string>((dir.path() / "bge-m3").string()); };
        return std::make_unique<PreparePresenter>(std::move(s));
    }
};

TEST_F(BrokenFolders, PreparePageAndSettingsSayWhatIsWrong) {
    const std::string blas = FolderChecks::embedderText.data();
    Row rows[] = {
        {.name = "whole"},
        {.name = "unknown-model-type", .modelType = "llama", .model = modelText(Kind::modelUnsupported)},
        {.name = "no-chat-template", .chatTemplate = false, .model = modelText(Kind::templateMissing)},
        {.name = "knowledge-damaged",
         .damage = [](const fs::path& kb) { knowledge::testing::damageFullTextIndex(kb); },
         .knowledge = knowledge::KnowledgeCheck::text(Problem::databaseDamaged)},
        {.name = "knowledge-cut-short",
         .damage = [](const fs::path& kb) {
             const auto db = KnowledgeFolder::databasePath(kb);
             fs::resize_file(db, fs::file_size(db) / 2);
         },
         .knowledge = knowledge::KnowledgeCheck::text(Problem::databaseDamaged)},
        {.name = "vectors-cut-short",
         .damage = [](const fs::path& kb) {
             const auto v = KnowledgeFolder::vectorPath(kb);
             fs::resize_file(v, fs::file_size(v) - 64);
         },
         .knowledge = knowledge::KnowledgeCheck::text(Problem::vectorsDamaged)},
        {.name = "embedder-without-blas", .blasMissing = true, .embedder = blas},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto model = dir.path() / row.name / "gemma-4-e4b-it-4bit";
        writeModel(model, row.chatTemplate, row.modelType);
        const auto kb = knowledge::testing::buildMini(dir, std::string(row.name) + "/knowledge");
        row.damage(kb);
        FolderChecks checks(row.blasMissing ? (dir.path() / "no-blas/libopenblas.so.0").string() : OVRANE_OPENBLAS_PATH);

        // The prepare page: the pre-load fails with the check's text without
        // loading; the knowledge row says the base is damaged once its check ends.
        std::atomic<int> loads = 0;
        QSignalSpy checked(&checks, &FolderChecks::changed);
        auto page = preparePage(model, kb, checks, loads);
        page->knowledgeDetail();  // starts the knowledge check
        page->preloadModel();
        QTRY_VERIFY_WITH_TIMEOUT(page->loading().kind != LoadKind::loading, 30'000);
        if (row.model) {
            EXPECT_EQ(page->loading().kind, LoadKind::failed);
            EXPECT_EQ(page->modelLine(), *row.model);
            EXPECT_EQ(loads, 0);
        } else {
            EXPECT_EQ(page->loading().kind, LoadKind::loaded);
            EXPECT_EQ(loads, 1);
        }
        const std::string usual = "공식 문서 · 스키마에서 출처를 찾아요. (" + kb.string() + ")";
        const std::string expected = row.knowledge.value_or(usual + (row.embedder ? " " + *row.embedder : ""));
        ASSERT_TRUE(checked.count() > 0 || checked.wait(30'000));
        EXPECT_EQ(page->knowledgeDetail(), expected);

        // The settings window, once the same checks are its own.
        SettingsPresenter::setFolderChecks(&checks);
        SettingsPresenter settings;
        settings.setProperty("modelResolved", QString::fromStdString(model.string()));
        settings.setProperty("knowledgeResolved", QString::fromStdString(kb.string()));
        settings.setProperty("embedderFound", true);
        EXPECT_EQ(settings.modelNote().toStdString(),
                  row.model.value_or("Gemma 4 E4B(4bit)를 이 컴퓨터 안에서 돌려요. 질문은 밖으로 나가지 않아요."));
        QStringList notes{QStringLiteral("첫 질문 때 이 폴더에서 출처를 찾아요.")};
        if (row.knowledge) notes[0] = QString::fromStdString(*row.knowledge);
        if (row.embedder) notes << QString::fromStdString(*row.embedder);
        EXPECT_EQ(settings.knowledgeNotes(), notes);
        SettingsPresenter::setFolderChecks(nullptr);
    }
}

}  // namespace
}  // namespace ovrane::app
