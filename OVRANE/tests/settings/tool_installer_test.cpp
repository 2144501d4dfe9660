// The tool installer over the real install against the loopback test server:
// two tools installed at once, each with its own state, a digest mismatch
// ending in the install's own failure text, and the revision counted only
// after the final state is in place; the hundredths of the progress states.
#include "http_test_server.h"
#include "test_support.h"
#include "window/tool_installer.h"

#include "ovrane/checks/tool_install.h"
#include "ovrane/kit/system/sha256.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <map>

namespace ovrane::app {
namespace {

namespace fs = std::filesystem;
using Kind = ToolInstaller::State::Kind;
using ovrane::testing::HttpTestServer;
using ovrane::testing::ScopedEnv;
using ovrane::testing::TempDir;

class ToolInstallerServed : public ::testing::Test {
protected:
    ScopedEnv noProxy{"http_proxy", std::nullopt};
    TempDir served, work;
    HttpTestServer server{served.path()};

    // One plain executable placed as bin/<name>; `digestOf` is what the catalog claims.
    checks::ToolCatalog::Tool tool(const std::string& name, std::size_t bytes, const std::string& digestOf) {
        const std::string body = "#!/bin/sh\n" + ovrane::testing::generatedBytes(bytes, 7);
        served.write("t/" + name, body);
        checks::ToolCatalog::File file{"t/" + name, static_cast<std::int64_t>(body.size()), sys::Sha256::hexOf(digestOf),
                                       "none", {{std::nullopt, std::nullopt, "bin/" + name}}};
        return {name, "1.0", file.bytes, {file}, std::nullopt};
    }
    ToolInstaller::Install realInstall() {
        return [](const checks::ToolCatalog::Tool& t, const std::string& base, const fs::path& root,
                  const std::function<void(double)>& progress) {
            checks::ToolInstall::Options options;
            options.allowLoopbackHttp = true;
            options.stallTimeout = std::chrono::milliseconds(5000);
            options.freeSpace = [](const fs::path&) { return std::optional<std::int64_t>(); };
            checks::ToolInstall::install(t, base, root, progress, options);
        };
    }
};

TEST_F(ToolInstallerServed, TwoToolsAtOnceEachWithItsOwnOutcome) {
    checks::ToolCatalog catalog;
    catalog.base = server.base();
    catalog.tools = {tool("kubeconform", 400000, "#!/bin/sh\n" + ovrane::testing::generatedBytes(400000, 7)),
                     tool("hadolint", 300000, "not what is served")};
    const fs::path root = work.path() / "tools";
    ToolInstaller installer(catalog, root, realInstall());

    // What each tool's entry is when the revision moves: already final.
    std::vector<std::pair<int, std::map<std::string, ToolInstaller::State>>> atRevision;  // what each tool shows
    QObject::connect(&installer, &ToolInstaller::revisionChanged,
                     [&] { atRevision.emplace_back(installer.revision(), installer.states()); });
    std::map<std::string, std::vector<ToolInstaller::State>> seen;
    QObject::connect(&installer, &ToolInstaller::statesChanged, [&] {
        for (const auto& [name, state] : installer.states())
            if (seen[name].empty() || !(seen[name].back() == state)) seen[name].push_back(state);
    });

    installer.install(QStringLiteral("kubeconform"));
    installer.install(QStringLiteral("hadolint"));
    installer.install(QStringLiteral("kubeconform"));  // already downloading: ignored
    // Both run: neither waits for the other.
    ASSERT_EQ(installer.states().size(), 2u);
    EXPECT_EQ(installer.state("kubeconform")->kind, Kind::downloading);
    EXPECT_EQ(installer.state("hadolint")->kind, Kind::downloading);

    ASSERT_TRUE(QTest::qWaitFor([&] { return installer.revision() == 2; }, 20000));
    QTest::qWait(50);  // a second install of kubeconform would show up here
    EXPECT_EQ(installer.revision(), 2);
    EXPECT_FALSE(installer.state("kubeconform")) << "a successful install leaves no entry";
    EXPECT_TRUE(fs::exists(root / "bin" / "kubeconform"));
    ASSERT_TRUE(installer.state("hadolint"));
    EXPECT_EQ(installer.state("hadolint")->kind, Kind::failed);
    EXPECT_EQ(installer.state("hadolint")->message, "받은 파일이 원본과 달라서 설치하지 않았어요(hadolint). 다시 시도해 주세요.");
    EXPECT_FALSE(fs::exists(root / "bin" / "hadolint"));

    // At each revision as many installs have their final entry as have ended.
    ASSERT_EQ(atRevision.size(), 2u);
    for (const auto& [revision, states] : atRevision) {
        const int finals = int(!states.count("kubeconform")) +
                           int(states.count("hadolint") && states.at("hadolint").kind == Kind::failed);
        EXPECT_EQ(finals, revision);
    }
    // kubeconform went from 0 through rising hundredths to installing.
    const auto& kc = seen["kubeconform"];
    ASSERT_GE(kc.size(), 2u);
    EXPECT_EQ(kc.front(), (ToolInstaller::State{Kind::downloading, 0, {}}));
    EXPECT_EQ(kc.back().kind, Kind::installing);
    for (std::size_t i = 1; i + 1 < kc.size(); ++i) EXPECT_GE(kc[i].fraction, kc[i - 1].fraction);

    // A retry starts again at downloading(0) and keeps the failure until then.
    installer.install(QStringLiteral("hadolint"));
    EXPECT_EQ(installer.state("hadolint"), (ToolInstaller::State{Kind::downloading, 0, {}}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return installer.revision() == 3; }, 20000));
    EXPECT_EQ(installer.state("hadolint")->kind, Kind::failed);
}

// Progress is shown in hundredths: 0.994 is 0.99, 0.995 rounds up to 1.0 while
// still downloading, 1 is installing; reports within one hundredth publish once.
TEST(ToolInstallerProgress, HundredthsAndOneChangePerHundredth) {
    TempDir dir;
    checks::ToolCatalog catalog;
    catalog.base = "https://example.invalid/tools";
    catalog.tools = {{"gh", "2.0", 1000, {}, std::nullopt}};
    ToolInstaller installer(catalog, dir.path(),
                            [](const auto&, const auto&, const auto&, const std::function<void(double)>& progress) {
                                for (double f : {0.0, 0.001, 0.994, 0.9941, 0.995, 0.999, 1.0, 1.0}) progress(f);
                            });
    std::vector<ToolInstaller::State> seen;
    QObject::connect(&installer, &ToolInstaller::statesChanged, [&] {
        if (auto s = installer.state("gh")) seen.push_back(*s);
    });
    QSignalSpy revision(&installer, &ToolInstaller::revisionChanged);
    installer.install(QStringLiteral("gh"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return installer.revision() == 1; }, 5000));
    const std::vector<ToolInstaller::State> want = {{Kind::downloading, 0, {}},
                                                    {Kind::downloading, 0.99, {}},
                                                    {Kind::downloading, 1.0, {}},
                                                    {Kind::installing, 0, {}}};
    EXPECT_EQ(seen, want);
    EXPECT_TRUE(installer.states().empty());
    EXPECT_EQ(revision.count(), 1);
}

}  // namespace
}  // namespace ovrane::app
