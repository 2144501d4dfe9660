/*
 * Runs the on-device engine through the whole answer pipeline, with scripted replies, verifier and
 * knowledge base around a real host and tiny model folders. An answer loads the folder's model
 * through the host, searches the knowledge base, streams the draft and has it verified, and the
 * tests read the resulting events in order. Host, embedder, verifier and knowledge are shared by
 * the engines that a fixture builds, so loads and lock state carry over from one answer to the
 * next. One test swaps the scripted sources for the default loader, to meet the runtime's real
 * failures.
 */
#include "ovrane/model/model_error.h"
#include "ovrane/model/model_host.h"
#include "ovrane/model/on_device_answer_engine.h"
#include "ovrane/model/query_embedder.h"
#include "test_support.h"

#include "../../../engine/tests/pipeline_harness.h"
#include "../support/answer_runs.h"
#include "../support/scripted_runtime.h"
#include "gemma_folders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>

namespace ovrane::model {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace ovrane::engine::testing;
using ovrane::testing::ScopedEnv;
using ovrane::testing::TempDir;

// The scripted knowledge base, noting whether the pipeline gave it an
// embedding function and embedding the question through it.
struct RecordingKnowledge : engine::KnowledgeLibrary {
    std::shared_ptr<ScriptedKnowledge> inner = std::make_shared<ScriptedKnowledge>();
    // Mutable because open() is const; atomic since the pipeline may call it from another thread.
    mutable std::atomic<int> opened{0}, withEmbedding{0};
    mutable std::vector<float> vector;

    bool isKnowledgeFolder(const std::string& folder) const override { return inner->isKnowledgeFolder(folder); }
    std::shared_ptr<engine::AnswerReferences> open(const std::string& folder, const engine::Embed& embed,
                                                   std::stop_token stop) const override {
        ++opened;
        // The function is empty when the engine has no embedder folder, and calling an empty one
        // would throw.
        if (embed) {
            ++withEmbedding;
            vector = embed("검색어");
        }
        return inner->open(folder, embed, stop);
    }
};

// Three tokens of width 2 with rows (3,4), (1,1) and (1,1). The first row differs from the rest,
// so the vector shows which row was used and whether it was scaled to length 1.
struct OneRowEncoder : QueryEmbedder::Encoder {
    std::vector<int32_t> encode(const std::string&) const override { return {0, 5, 2}; }
    size_t hiddenSize() const override { return 2; }
    std::vector<float> lastHiddenStates(std::span<const int32_t> ids) const override {
        std::vector<float> out(ids.size() * 2, 1.0f);
        out[0] = 3;
        out[1] = 4;
        return out;
    }
};

// Gives events.size() when nothing matches, so an absent event sorts after those present. Compare
// with the size before using the result as an index.
size_t indexOf(const std::vector<std::string>& events, const std::string& prefix) {
    auto it = std::find_if(events.begin(), events.end(), [&](const std::string& e) { return e.starts_with(prefix); });
    return size_t(it - events.begin());
}

// The environment is redirected before the host is built, so lock, data and temporary files stay
// in the test's own folder. The host comes after the runtime and the embedder and is therefore
// destroyed first.
struct OnDevice : ::testing::Test {
    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path().string()};
    ScopedEnv tmp{"TMPDIR", home.path().string()};
    ScopedEnv data{"OVRANE_DATA_DIR", (home.path() / "data").string()};
    ScopedEnv lockEnv{"OVRANE_LOCK", std::nullopt};
    fs::path folder;
    testing::ScriptedRuntime runtime;
    std::atomic<int> loads{0};
    QueryEmbedder embedder{[](const fs::path&) { return std::make_shared<OneRowEncoder>(); }};
    std::unique_ptr<ModelHost> host;
    std::shared_ptr<ScriptedVerifier> verifier = std::make_shared<ScriptedVerifier>();
    std::shared_ptr<RecordingKnowledge> knowledge = std::make_shared<RecordingKnowledge>();

    void SetUp() override {
        fs::create_directories(home.path() / "brindle-reel");
        // The folder's name matters: an engine on this one reads the workspace, while one on the
        // e4b folder in the last test does not.
        folder = home.path() / "data/models/gemma-4-26b-a4b-it-4bit";
        testing::writeTinyModelFolder(folder);
        host = std::make_unique<ModelHost>(
            [this](const fs::path& f) {
                // Counted before the load, so a folder the runtime refuses counts as one attempt.
                ++loads;
                return runtime.load(f);
            },
            &embedder);
        knowledge->inner->folders = {"/kb"};
        knowledge->inner->context = {"[k8s] Deployment reference", {{"[k8s] Deployment", "apps/v1"}}};
    }
    // Builds a new engine on each call over the same host, so a second engine finds the model the
    // first one loaded.
    OnDeviceAnswerEngine engine(std::optional<std::string> kb, std::optional<fs::path> embedderFolder) {
        return OnDeviceAnswerEngine(folder, std::move(kb), std::move(embedderFolder), "시스템",
                                    {host.get(), &embedder, {verifier, knowledge}});
    }
    fs::path lock() const { return home.path() / "brindle-reel/.model.lock"; }
};

TEST_F(OnDevice, AnswersRunThroughThePipelineOnTheFoldersModel) {
    const std::string draft = "배포입니다.\n\n```yaml\napiVersion: apps/v1\nkind: Deployment\n```\n";
    // One model serves both steps of the pipeline, told apart by the prompt: with the system text
    // it is the answer, without it the lookup plan. A prompt that lacks the question gets "?",
    // which would show up in the text compared below.
    runtime.replyFor = [&](const std::string& prompt) -> std::string {
        if (prompt.find("배포 YAML") == std::string::npos) return "?";
        if (prompt.find("<|turn>system\n시스템") != std::string::npos) return draft;
        return "Deployment";  // the lookup plan
    };
    // Two reports for the two runs below.
    verifier->reports = {reportOf({passedCheck("kubeconform", {"c"})}), reportOf({passedCheck("kubeconform", {"c"})})};
    OnDeviceAnswerEngine e = engine("/kb", home.path() / "embedder");
    EXPECT_FALSE(e.isPreview());
    EXPECT_TRUE(e.readsWorkspace());

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        // The first run has to load, the second has to reuse; an empty result means that the run
        // failed.
        const auto ev = testing::eventsAfterLoad(e, "Kubernetes 배포 YAML 만들어 줘", run == 0);
        ASSERT_FALSE(ev.empty());
        const size_t search = indexOf(ev, "stage:search:");
        const size_t sources = indexOf(ev, "sources:");
        const size_t firstToken = indexOf(ev, "token:");
        const size_t verified = indexOf(ev, "verified:");
        EXPECT_EQ(search, 0u) << "the search follows the load stages";
        EXPECT_LT(search, sources);
        EXPECT_LT(sources, firstToken);
        EXPECT_LT(firstToken, verified);
        // An absent verified event would also pass the comparison above, so this has to come
        // before the index is used.
        ASSERT_LT(verified, ev.size());
        EXPECT_EQ(ev[verified], "verified:passed(kubeconform)");
        EXPECT_EQ(ev.back(), "done");
        std::string text;
        // The pieces are joined because the split into tokens is of no interest; together they
        // must give the draft unchanged.
        for (const auto& x : ev)
            if (x.starts_with("token:")) text += x.substr(6);
        EXPECT_EQ(text, draft);
    }
    EXPECT_EQ(loads, 1);
    // Both runs asked the host for the model, though one load served them.
    EXPECT_EQ(host->generation(), 2);
    EXPECT_EQ(knowledge->withEmbedding, 2);
    // The first row (3,4) has length 5, so scaled it begins with 3/5 = 0.6. An average of the
    // three rows would begin with about 0.64 and fail.
    EXPECT_NEAR(knowledge->vector.at(0), 0.6f, 1e-6);
    EXPECT_TRUE(fs::exists(lock() / "holding-model-lock"));
    // Each run told the host it was over: the countdown ends with an unload.
    host->setIdleUnload(0.02);
    // Starts a countdown with the short time just set, so the test need not wait for the idle time
    // the runs used.
    host->finished();
    // The loop sits in a function called on the spot so that its result can be asserted; it waits
    // five seconds at most.
    ASSERT_TRUE([&] {
        for (int i = 0; i < 500 && host->isLoaded(); ++i) std::this_thread::sleep_for(10ms);
        return !host->isLoaded();
    }());
    EXPECT_FALSE(fs::exists(lock()));
    EXPECT_FALSE(embedder.isLoaded());
}

TEST_F(OnDevice, WithoutAnEmbedderFolderTheSearchHasNoEmbedding) {
    runtime.replyFor = [](const std::string&) { return "Deployment"; };
    // The engine is a temporary, gone before the stream is read, so the stream has to hold on to
    // what it needs by itself.
    AnswerStream stream = engine("/kb", std::nullopt).answer("Kubernetes 배포 만들어 줘", {});
    ASSERT_EQ(collect(stream).error, "");
    EXPECT_EQ(knowledge->opened, 1);
    // The search still takes place, just without a vector for the question.
    EXPECT_EQ(knowledge->withEmbedding, 0);
}

TEST_F(OnDevice, FolderAndLoadFailuresEndTheAnswer) {
    // A folder that lost its weights after the engine was built.
    fs::remove(folder / "model.safetensors");
    AnswerStream missing = engine(std::nullopt, std::nullopt).answer("질문", {});
    EXPECT_EQ(collect(missing).error, "모델 폴더를 찾지 못했어요: " + folder.string());
    // The folder is looked at before the host is asked, so nothing is loaded.
    EXPECT_EQ(loads, 0);

    // Weights the runtime refuses: its error, and the lock released.
    runtime::fixtures::writeBrokenFolder(folder, runtime::fixtures::Broken::headerNotJSON);
    AnswerStream broken = engine(std::nullopt, std::nullopt).answer("질문", {});
    const Collected got = collect(broken);
    EXPECT_NE(got.error, "");
    // This time the files are present, so the loader runs and is the one that refuses.
    EXPECT_EQ(loads, 1);
    EXPECT_FALSE(host->isLoaded());
    EXPECT_FALSE(fs::exists(lock()));
}

// Real failures of the runtime on tiny Gemma folders reach the conversation as
// Korean texts that say what to do, and the first-run pages' pre-load (the
// host alone) reads the same text for the failures it meets while loading.
TEST_F(OnDevice, RuntimeFailuresReadInKorean) {
    using Kind = ModelError::Kind;
    using ojson = nlohmann::ordered_json;
    // Reads the whole file before opening it for writing, which empties it. The stream is a
    // temporary, so the text is on disk when this returns.
    const auto editJSON = [](const fs::path& file, const std::function<void(ojson&)>& edit) {
        ojson j = ojson::parse(ovrane::testing::readFile(file));
        edit(j);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << j.dump(2);
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> spoil;
        Kind kind;
        // Decides what the test expects afterwards: a failed load gives the lock back and fails
        // again without an engine, while a failed reply leaves a loaded model and its lock.
        bool whileLoading;  // else while replying
        int64_t maxPositions = 4096;
    };
    home.write("project/main.tf", "resource \"aws_s3_bucket\" \"logs\" {}\n");
    // One workspace for all the cases; the agent fails before what is in it can matter.
    const workspace::Workspace ws({(home.path() / "project").string()}, workspace::DenyRules::defaults());
    const Case cases[] = {
        {"tokenizer.json missing", [](const fs::path& f) { fs::remove(f / "tokenizer.json"); }, Kind::tokenizerBroken,
         true},
        {"tokenizer.json not JSON", [](const fs::path& f) { runtime::fixtures::writeFile(f / "tokenizer.json", "{"); },
         Kind::tokenizerBroken, true},
        {"unsupported model type",
         [&](const fs::path& f) { editJSON(f / "config.json", [](ojson& j) { j["model_type"] = "llama"; }); },
         Kind::modelUnsupported, true},
        {"configuration the decoder cannot run",
         [&](const fs::path& f) {
             // Still valid JSON of a supported type, so the failure comes from the numbers and not
             // from reading the file.
             editJSON(f / "config.json", [](ojson& j) { j["text_config"]["num_attention_heads"] = 3; });
         },
         Kind::modelUnsupported, true},
        {"weights header not JSON",
         [](const fs::path& f) {
             // The length 16 is given because the text holds zero bytes, where a plain C string
             // would end. The first eight bytes state a header of 8 bytes, and "not json" is
             // exactly that long, so the size is right and just the content is wrong.
             for (const auto& e : fs::directory_iterator(f))
                 if (e.path().extension() == ".safetensors")
                     runtime::fixtures::writeFile(e.path(), std::string("\x08\0\0\0\0\0\0\0not json", 16));
         },
         Kind::folderUnusable, true},
        {"configuration not JSON", [](const fs::path& f) { runtime::fixtures::writeFile(f / "config.json", "{"); },
         Kind::folderUnusable, true},
        {"template syntax error",
         [](const fs::path& f) { runtime::fixtures::writeFile(f / "chat_template.jinja", "{% if %}"); },
         Kind::templateBroken, true},
        {"no chat template",
         [&](const fs::path& f) { editJSON(f / "tokenizer_config.json", [](ojson& j) { j.erase("chat_template"); }); },
         Kind::templateMissing, false},
        {"template that refuses the prompt",
         [](const fs::path& f) {
             // The syntax is sound, so the folder loads; the template raises its error when a
             // prompt is rendered.
             runtime::fixtures::writeFile(f / "chat_template.jinja", "{{ raise_exception('roles must alternate') }}");
         },
         Kind::templateBroken, false},
        {"prompt past the model's positions", [](const fs::path&) {}, Kind::conversationTooLong, false, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, so one case's damage cannot reach the next.
        const fs::path model = home.path() / "data/models" / c.name;
        runtime::fixtures::GemmaFolderOptions options;
        options.shape = runtime::fixtures::tinyLight();
        // 4096 unless the case sets its own; the last case allows 32 positions, fewer than its
        // prompt needs.
        options.shape.maxPositions = c.maxPositions;
        runtime::fixtures::writeGemmaFolder(model, options);
        // Spoiled after a complete folder was written, so the one change is the cause of the
        // failure.
        c.spoil(model);
        const std::string want = ModelError::of(c.kind).description();

        // A host of its own with the default loader, in place of the fixture's scripted one. It
        // lives for one case, so no model or lock is carried into the next.
        ModelHost real(ModelHost::defaultLoader(), &embedder);
        const OnDeviceAnswerEngine e(model, std::nullopt, std::nullopt, "시스템", {&real, &embedder, {verifier, knowledge}});
        AnswerStream stream = e.answer("Kubernetes 배포 YAML 만들어 줘", {});
        EXPECT_EQ(collect(stream).error, want);
        // Looked at before the host is unloaded, while a model that did load still keeps its lock.
        EXPECT_EQ(fs::exists(lock()), !c.whileLoading) << "the lock goes with a failed load only";
        // The workspace agent's streamed replies read the same.
        AnswerStream agent = e.agent(ws).answer("main.tf 에 뭐가 있어?", {});
        EXPECT_EQ(collect(agent).error, want);

        // Needed for the cases that loaded: otherwise the request below would be given the model
        // already in memory and prove nothing about loading.
        real.unload();
        try {
            real.container(model, {});
            // Getting this far means the load succeeded, which is right only for the failures that
            // appear while replying.
            EXPECT_FALSE(c.whileLoading) << "the folder loaded";
        } catch (const ModelError& error) {
            EXPECT_TRUE(c.whileLoading) << error.description();
            EXPECT_EQ(error.kind(), c.kind);
        }
    }
}

TEST_F(OnDevice, WorkspaceQuestionsReadThroughTheRealTools) {
    home.write("project/main.tf", "resource \"aws_s3_bucket\" \"logs\" {}\n");
    workspace::Workspace ws({(home.path() / "project").string()}, workspace::DenyRules::defaults());
    // The bucket's name stands in the file and not in the question, so it reaches the prompt only
    // once the tool has really read main.tf. Until then the script asks for the file.
    runtime.replyFor = [](const std::string& prompt) -> std::string {
        if (prompt.find("aws_s3_bucket") != std::string::npos) return "main.tf 에 S3 버킷이 있어요.";
        return "<|tool_call>call:read_file{path:<|\"|>main.tf<|\"|>}<tool_call|><|tool_response>";
    };
    OnDeviceAnswerEngine e = engine(std::nullopt, std::nullopt);
    engine::WorkspaceAgentEngine agent = e.agent(ws);
    EXPECT_EQ(agent.limits(), (workspace::WorkspaceLimits{12000, 400, 200, 100, 200, 100, 2000000, 50000}));
    EXPECT_EQ(agent.maxToolCalls(), 24);

    // The engine returned here is a temporary as well, and the stream is read after it has gone.
    AnswerStream stream = e.workspaceEngine(ws)->answer("main.tf 에 뭐가 있어?", {});
    const Collected got = collect(stream);
    ASSERT_EQ(got.error, "");
    const size_t sources = indexOf(got.events, "sources:1.");
    // indexOf gives the size when there is no such event, so this guards the index below.
    ASSERT_LT(sources, got.events.size());
    EXPECT_NE(got.events[sources].find("main.tf"), std::string::npos) << got.events[sources];
    std::string text;
    for (const auto& x : got.events)
        if (x.starts_with("token:")) text += x.substr(6);
    // The tool call itself must not appear in the streamed text, just the reply that followed it.
    EXPECT_EQ(text, "main.tf 에 S3 버킷이 있어요.");
    // The round with the tool call and the one with the answer share a single load.
    EXPECT_EQ(loads, 1);

    // The light model never answers workspace questions.
    EXPECT_FALSE(OnDeviceAnswerEngine(home.path() / "gemma-4-e4b-it-4bit", std::nullopt, std::nullopt, "s",
                                      {host.get(), &embedder, {verifier, knowledge}})
                     .readsWorkspace());
}

}  // namespace
}  // namespace ovrane::model
