// A whole answer through the real terraform checker: the scripted model's
// draft does not validate, its repair does, and the run says so.
#include "ovrane/engine/infra_answer_engine.h"
#include "ovrane/engine/infra_services.h"
#include "ovrane/kit/system/platform.h"

#include "../event_text.h"
#include "scripted.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace ovrane::engine {
namespace {

namespace fs = std::filesystem;
using namespace ovrane::engine::testing;

// The mirror's AWS provider, also filed as 6.0.0 (the version the checker's
// configuration asks for); none without terraform or a mirror.
std::optional<std::string> pluginFolder(const ovrane::testing::TempDir& dir, std::string& skip) {
    // Each early return sets `skip`, which the test prints as the reason for not running.
    if (!sys::Platform::find("terraform", sys::Platform::searchPath())) {
        skip = "terraform is not on this machine (no package provides it)";
        return std::nullopt;
    }
    const fs::path aws = fs::path(sys::Platform::environment("TF_PLUGIN_DIR").value_or("/opt/tf-plugins")) /
                         "registry.terraform.io/hashicorp/aws";
    std::optional<fs::path> provider;
    // With an error code, a missing or unreadable folder does not throw here; the provider just
    // stays unset and the test is skipped.
    std::error_code ec;
    if (fs::is_directory(aws, ec))
        for (const auto& f : fs::recursive_directory_iterator(aws, ec))
            if (f.path().filename().string().starts_with("terraform-provider-aws")) provider = f.path();
    if (!provider) {
        skip = "no AWS provider mirror (set TF_PLUGIN_DIR or /opt/tf-plugins)";
        return std::nullopt;
    }
    // The folder that holds the binary names the platform, such as linux_amd64. It is kept as the
    // last part of the new path, as terraform looks for unpacked providers under version and
    // platform.
    const fs::path target =
        dir.path() / "plugins/registry.terraform.io/hashicorp/aws/6.0.0" / provider->parent_path().filename();
    fs::create_directories(target);
    // A link saves copying a large binary, but the mirror must stay in place while the test runs.
    fs::create_symlink(*provider, target / "terraform-provider-aws_v6.0.0_x5");
    return (dir.path() / "plugins").string();
}

// Gives the index of the first event at or after `from` that has the prefix and contains the part,
// or the size of the list if there is none. An empty part matches every event. Starting at the
// size is fine and gives the size again.
size_t firstMatching(const std::vector<std::string>& events, size_t from, const std::string& prefix,
                     const std::string& part = "") {
    for (size_t i = from; i < events.size(); ++i)
        if (events[i].starts_with(prefix) && events[i].find(part) != std::string::npos) return i;
    return events.size();
}

TEST(RepairReal, InvalidTerraformDraftIsRepairedAndPasses) {
    // Declared first, so the folder is removed after the variables below are restored.
    ovrane::testing::TempDir dir;
    std::string skip;
    // Must run before the variables are replaced, because it reads the machine's own
    // TF_PLUGIN_DIR, and the last of them points that name at the new folder.
    const auto plugins = pluginFolder(dir, skip);
    if (!plugins) GTEST_SKIP() << skip;
    ovrane::testing::ScopedEnv home{"HOME", dir.path().string()};
    ovrane::testing::ScopedEnv tmp{"TMPDIR", dir.path().string()};
    ovrane::testing::ScopedEnv data{"XDG_DATA_HOME", (dir.path() / "data").string()};
    ovrane::testing::ScopedEnv tools{"OVRANE_TOOLS_DIR", (dir.path() / "tools").string()};
    ovrane::testing::ScopedEnv mirror{"TF_PLUGIN_DIR", *plugins};

    // Both texts are the same but for one line, an argument the bucket resource does not have. It
    // is well-formed HCL, so the schema of the provider is needed to reject it.
    const std::string draft = "S3 버킷입니다.\n\n```hcl\nresource \"aws_s3_bucket\" \"logs\" {\n"
                              "  bucket = \"my-logs\"\n  no_such_argument = true\n}\n```\n";
    const std::string repair = "S3 버킷입니다.\n\n```hcl\nresource \"aws_s3_bucket\" \"logs\" {\n"
                               "  bucket = \"my-logs\"\n}\n```\n";
    ModelScript script;
    // One reply for the draft and one for the repair. A third request would find the queue empty
    // and fail, so the test also breaks if the engine needs more than one repair. Pieces of about
    // 16 bytes split the code fences and the block across the stream.
    script.replies = {piecesOf(draft, 16), piecesOf(repair, 16)};
    auto model = std::make_shared<ScriptedModel>(script);
    // Only the model is scripted; the services are the standard ones, so terraform really runs.
    InfraAnswerEngine engine(std::nullopt, nullptr, "시스템",
                             [model](const InfraAnswerEngine::Progress&, std::stop_token) { return model; },
                             InfraServices::standard());
    AnswerStream stream = engine.answer("로그용 S3 버킷을 Terraform으로 만들어 줘", {});
    const Collected got = collect(stream);
    ASSERT_EQ(got.error, "");

    std::string all;
    for (const std::string& e : got.events) all += e + "\n";
    // Each search starts where the last one ended, which checks the order as well: failure,
    // revision, pass, verdict. If one event is missing, its index is the size of the list, and the
    // later searches, starting there, miss as well. The first failing expectation is then the one
    // to look at.
    const size_t failed = firstMatching(got.events, 0, "step:", ":failed:");
    const size_t revise = firstMatching(got.events, failed, "revise");
    const size_t passed = firstMatching(got.events, revise, "step:", ":passed:");
    // The 1 is the number of fixes, so a pass without a repair would not match.
    const size_t verdict = firstMatching(got.events, passed, "verified:fixedAndPassed(terraform validate,1)");
    EXPECT_LT(failed, got.events.size()) << all;
    EXPECT_LT(revise, got.events.size()) << all;
    EXPECT_LT(passed, got.events.size()) << all;
    EXPECT_LT(verdict, got.events.size()) << all;
    EXPECT_NE(all.find("no_such_argument"), std::string::npos) << all;
    EXPECT_EQ(got.events.back(), "done");
}

}  // namespace
}  // namespace ovrane::engine
