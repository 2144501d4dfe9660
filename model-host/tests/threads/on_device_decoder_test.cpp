// The on-device engine on the project's own decoder: a tiny Gemma folder with
// random weights, loaded by the host's default loader. The model's words are
// random, so the test checks the events' kinds and order and that the model is
// loaded once and reused.
#include "ovrane/model/model_host.h"
#include "ovrane/runtime/chat_session.h"
#include "ovrane/model/model_error.h"
#include "ovrane/model/on_device_answer_engine.h"
#include "ovrane/model/query_embedder.h"
#include "test_support.h"

#include "../../../engine/tests/pipeline_harness.h"
#include "../support/answer_runs.h"
#include "gemma_folders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

namespace ovrane::model {
namespace {

namespace fs = std::filesystem;
using namespace ovrane::engine::testing;
using ovrane::testing::ScopedEnv;
using ovrane::testing::TempDir;

TEST(OnDeviceDecoder, AnswersOnATinyGemmaFolder) {
    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path().string()};
    ScopedEnv tmp{"TMPDIR", home.path().string()};
    ScopedEnv lock{"OVRANE_LOCK", std::nullopt};
    fs::create_directories(home.path() / "brindle-reel");
    const fs::path folder = home.path() / "gemma-4-26b-a4b-it-4bit";
    runtime::fixtures::GemmaFolderOptions options;
    options.shape = runtime::fixtures::tinyStandard();
    runtime::fixtures::writeGemmaFolder(folder, options);
    ASSERT_TRUE(OnDeviceAnswerEngine::isModelFolder(folder.string()));

    std::atomic<int> loads{0};
    QueryEmbedder embedder(QueryEmbedder::defaultLoader());
    ModelHost host(
        [&](const fs::path& f) {
            ++loads;
            return ModelHost::defaultLoader()(f);
        },
        &embedder);
    auto verifier = std::make_shared<ScriptedVerifier>();
    OnDeviceAnswerEngine engine(folder, std::nullopt, std::nullopt, "시스템",
                                {&host, &embedder, {verifier, std::make_shared<ScriptedKnowledge>()}});

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const auto ev = testing::eventsAfterLoad(engine, "terraform으로 S3 버킷 만들어 줘", run == 0);
        ASSERT_GE(ev.size(), 2u);
        EXPECT_EQ(ev[0], "stage:write:지식베이스 없이 답을 쓰고 있어요");
        // Then the draft's pieces and the run's record, whatever the words.
        size_t i = 1;
        while (i < ev.size() && ev[i].starts_with("token:")) ++i;
        for (; i + 1 < ev.size(); ++i)
            EXPECT_TRUE(ev[i].starts_with("step:") || ev[i].starts_with("final:") || ev[i].starts_with("stage:verify") ||
                        ev[i].starts_with("codeChecks:") || ev[i].starts_with("verified:") || ev[i] == "revise")
                << ev[i];
        EXPECT_EQ(ev.back(), "done");
    }
    EXPECT_EQ(loads, 1);
    EXPECT_TRUE(host.holdsLock());

    // The workspace agent on the same loaded model.
    home.write("project/main.tf", "resource \"aws_s3_bucket\" \"b\" {}\n");
    workspace::Workspace ws({(home.path() / "project").string()}, workspace::DenyRules::defaults());
    AnswerStream stream = engine.workspaceEngine(ws)->answer("main.tf 에 뭐가 있어?", {});
    const Collected got = collect(stream);
    EXPECT_EQ(got.error, "");
    ASSERT_FALSE(got.events.empty());
    EXPECT_EQ(got.events.back(), "done");
    EXPECT_EQ(loads, 1);
}

// A weights file cut under the loaded model fails that reply as damaged
// files (in Korean), and once the file is back the next answer loads the
// folder again and answers: the program does not keep failing until the
// model is unloaded.
TEST(OnDeviceDecoder, AFolderCutUnderTheModelAnswersAgainOnceItIsBack) {
    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path().string()};
    ScopedEnv tmp{"TMPDIR", home.path().string()};
    ScopedEnv lock{"OVRANE_LOCK", std::nullopt};
    fs::create_directories(home.path() / "brindle-reel");
    const fs::path folder = home.path() / "gemma-4-e4b-it-4bit";
    runtime::fixtures::GemmaFolderOptions options;
    options.shape = runtime::fixtures::tinyLight();
    options.mixedBits = true;
    runtime::fixtures::writeGemmaFolder(folder, options);
    const fs::path weights = folder / "model.safetensors";
    const std::string whole = ovrane::testing::readFile(weights);

    std::atomic<int> loads{0};
    ModelHost host(
        [&](const fs::path& f) {
            ++loads;
            return ModelHost::defaultLoader()(f);
        },
        nullptr);
    runtime::ChatSession::Options settings;
    settings.settings.maxTokens = 4;
    auto reply = [&](std::shared_ptr<const runtime::LanguageModel> model) {
        runtime::ChatSession session(std::move(model), settings);
        return ModelError::translating(ModelError::Step::reply, [&] { return session.respond("S3 버킷"); });
    };
    auto answer = [&] { return reply(ModelError::translating(ModelError::Step::load, [&] { return host.container(folder, {}); })); };
    auto expectDamaged = [](const auto& work) {
        try {
            work();
            ADD_FAILURE() << "no error";
        } catch (const ModelError& e) {
            EXPECT_EQ(e.kind(), ModelError::Kind::folderUnusable) << e.description();
        }
    };

    EXPECT_NO_THROW(answer());
    auto held = host.container(folder, {});
    fs::resize_file(weights, 1000);
    expectDamaged([&] { reply(held); });
    expectDamaged(answer);  // still cut: loading it again fails too
    std::ofstream(weights, std::ios::binary | std::ios::trunc).write(whole.data(), std::streamsize(whole.size()));
    held.reset();
    EXPECT_NO_THROW(answer());
    EXPECT_NO_THROW(answer());
    EXPECT_EQ(loads, 3);
}

}  // namespace
}  // namespace ovrane::model
