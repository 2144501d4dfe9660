// An on-device answer checked by the real AWS CLI: the folder's model (its
// replies scripted) writes a command with a typo, the checker finds it, the
// model repairs it, and the run ends repaired and passed.
#include "ovrane/engine/infra_services.h"
#include "ovrane/kit/system/platform.h"
#include "ovrane/model/model_host.h"
#include "ovrane/model/on_device_answer_engine.h"
#include "ovrane/model/query_embedder.h"
#include "test_support.h"

#include "../../../engine/tests/event_text.h"
#include "../support/scripted_runtime.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace ovrane::model {
namespace {

namespace fs = std::filesystem;
using ovrane::testing::ScopedEnv;
using ovrane::testing::TempDir;

TEST(OnDeviceReal, AnAwsCommandWithATypoIsRepairedAndPasses) {
    // The check runs the actual aws program, so the test stops here if none is on the search path.
    ASSERT_TRUE(sys::Platform::find("aws", sys::Platform::searchPath())) << "awscli is installed by scripts/setup";
    TempDir home;
    // Home, temporary files, data and tools all point into the temporary folder, and with
    // OVRANE_LOCK unset the default lock path lies under it too, so the run does not touch the
    // user's own files.
    ScopedEnv homeEnv{"HOME", home.path().string()};
    ScopedEnv tmp{"TMPDIR", home.path().string()};
    ScopedEnv data{"XDG_DATA_HOME", (home.path() / "data").string()};
    ScopedEnv tools{"OVRANE_TOOLS_DIR", (home.path() / "tools").string()};
    ScopedEnv lock{"OVRANE_LOCK", std::nullopt};
    const fs::path folder = home.path() / "gemma-4-26b-a4b-it-4bit";
    testing::writeTinyModelFolder(folder);

    const std::string draft = "버킷의 객체는 이렇게 봅니다.\n\n```bash\naws s3 lss s3://my-bucket --recursive\n```\n";
    const std::string repair = "버킷의 객체는 이렇게 봅니다.\n\n```bash\naws s3 ls s3://my-bucket --recursive\n```\n";
    testing::ScriptedRuntime runtime;
    // The script keeps no state: the question does not contain "lss", so it gets the draft, while
    // a repair prompt that quotes the faulty command gets the corrected text.
    runtime.replyFor = [&](const std::string& prompt) {
        return prompt.find("lss") != std::string::npos ? repair : draft;
    };
    QueryEmbedder embedder(QueryEmbedder::defaultLoader());
    // The lambda and the host refer to runtime and embedder, so both are declared earlier and
    // outlive the host.
    ModelHost host([&](const fs::path& f) { return runtime.load(f); }, &embedder);
    OnDeviceAnswerEngine engine(folder, std::nullopt, std::nullopt, "시스템",
                                {&host, &embedder, engine::InfraServices::standard()});
    AnswerStream stream = engine.answer("AWS CLI로 S3 버킷의 객체를 모두 보려면?", {});
    const engine::testing::Collected got = engine::testing::collect(stream);
    ASSERT_EQ(got.error, "");
    std::string all;
    for (const auto& e : got.events) all += e + "\n";
    // The failed check has to appear among the events as well, since a final pass alone would not
    // show that the typo was caught.
    EXPECT_NE(all.find(":failed:AWS CLI"), std::string::npos) << all;
    EXPECT_NE(all.find("verified:fixedAndPassed(AWS CLI,1)"), std::string::npos) << all;
    EXPECT_TRUE(got.events.back() == "done") << all;
    // The host keeps the model after the answer has ended.
    EXPECT_TRUE(host.isLoaded());
}

}  // namespace
}  // namespace ovrane::model
