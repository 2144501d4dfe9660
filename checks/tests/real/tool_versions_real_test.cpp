// Version labels from Debian's real tools and from stand-ins printing the
// version texts of tools that no Debian package provides.
#include "ovrane/checks/tool_versions.h"

#include "test_support.h"
#include "../checks_printers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace ovrane::checks {
namespace {

// Writes the script and then gives it mode 0755, since it is started as a program by its path. A
// second call with the same name replaces the earlier script, so the path stays the same while the
// printed text changes.
std::string standIn(const testing::TempDir& dir, const std::string& name, const std::string& script) {
    const std::string p = dir.write(name, "#!/bin/sh\n" + script).string();
    chmod(p.c_str(), 0755);
    return p;
}

TEST(ToolVersionsReal, DebianTools) {
    // Labels are kept for the whole process, so one left by an earlier test would otherwise answer
    // in place of the tools named here.
    ToolVersions::reset();
    ToolSetup s;
    s.aws = "/usr/bin/aws";
    s.gh = "/usr/bin/gh";
    s.docker = "/usr/bin/docker";
    s.dockerPlugins = "/nonexistent";
    // Debian's awscli is version 2 whatever aws comes first on PATH.
    auto aws = ToolVersions::describe("AWS CLI", s);
    ASSERT_TRUE(aws);
    EXPECT_TRUE(aws->starts_with("AWS CLI 2.")) << *aws;
    auto gh = ToolVersions::describe("gh", s);
    ASSERT_TRUE(gh);
    EXPECT_TRUE(gh->starts_with("gh 2.")) << *gh;
    auto docker = ToolVersions::describe("docker", s);
    ASSERT_TRUE(docker);
    EXPECT_TRUE(docker->starts_with("Docker 2")) << *docker;
    // The search for the plugin goes beyond `dockerPlugins`, so the missing folder set above does
    // not rule out a plugin of the system. The empty label is expected only where none is found.
    if (!s.composePlugin()) {
        EXPECT_EQ(ToolVersions::describe("docker compose config", s), std::nullopt);
    }
}

TEST(ToolVersionsReal, VersionTextsOfStandIns) {
    testing::TempDir dir;
    struct Case {
        const char* name;
        // A pointer to member, so that one loop can set a different tool's path for each row.
        std::optional<std::string> ToolSetup::*field;
        std::string printed;
        std::string k8s;
        std::optional<std::string> label;
    } cases[] = {
        {"terraform validate", &ToolSetup::terraform, "Terraform v1.9.5\non linux_amd64", "1.34.0", "Terraform 1.9.5"},
        {"kubeconform", &ToolSetup::kubeconform, "v0.6.7", "1.34.0", "kubeconform 0.6.7 \u00b7 Kubernetes 1.34"},
        {"kubeconform", &ToolSetup::kubeconform, "v0.6.7", "1.30", "kubeconform 0.6.7 \u00b7 Kubernetes 1.30"},
        {"kubeconform", &ToolSetup::kubeconform, "dev build", "1.34.0", "kubeconform"},
        {"hadolint", &ToolSetup::hadolint, "Haskell Dockerfile Linter 2.29", "1.34.0", "hadolint 2.29"},
        {"actionlint", &ToolSetup::actionlint, "2.29.1.4\ninstalled by building from source", "1.34.0", "actionlint 2.29.1"},
        {"AWS CLI", &ToolSetup::aws, "aws-cli/1.29.0 Python/3.11.2 Linux/6.1 botocore/1.31.0", "1.34.0", "AWS CLI 1.29.0"},
        {"terraform", &ToolSetup::terraform, "Terraform v1.9.5", "1.34.0", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.printed);
        // Rows repeat a name and the script's path, so without this the "dev build" row could be
        // given the 0.6.7 kept from the rows before it.
        ToolVersions::reset();
        ToolSetup s;
        // The text stands in single quotes in the script: line breaks pass through unchanged, but
        // a row must not contain a single quote.
        s.*(c.field) = standIn(dir, "tool", "printf '%s\\n' '" + c.printed + "'\n");
        s.k8sVersion = c.k8s;
        EXPECT_EQ(ToolVersions::describe(c.name, s), c.label);
    }
}

TEST(ToolVersionsReal, KeptUntilResetButAbsentOrFailedProbesAreTriedAgain) {
    testing::TempDir dir;
    ToolVersions::reset();
    ToolSetup s;
    const std::string counter = dir.path().string() + "/runs";
    s.hadolint = standIn(dir, "hadolint", "echo x >> '" + counter + "'; echo 'Haskell Dockerfile Linter 2.12.0'\n");
    const auto runs = [&] { return testing::readFile(counter).size() / 2; };
    EXPECT_EQ(ToolVersions::describe("hadolint", s), "hadolint 2.12.0");
    EXPECT_EQ(ToolVersions::describe("hadolint", s), "hadolint 2.12.0");
    EXPECT_EQ(runs(), 1u);
    ToolVersions::reset();
    EXPECT_EQ(ToolVersions::describe("hadolint", s), "hadolint 2.12.0");
    EXPECT_EQ(runs(), 2u);

    ToolSetup none;
    // No reset stands between the three questions that follow, so neither the missing label nor
    // the bare one may stick once a working tool is set.
    none.gh = std::nullopt;
    EXPECT_EQ(ToolVersions::describe("gh", none), std::nullopt);
    none.gh = "/nonexistent/gh";  // cannot start: bare label, not kept
    EXPECT_EQ(ToolVersions::describe("gh", none), "gh");
    none.gh = standIn(dir, "gh", "echo 'gh version 2.23.0 (2023-02-27)'\n");
    EXPECT_EQ(ToolVersions::describe("gh", none), "gh 2.23.0");
}

}  // namespace
}  // namespace ovrane::checks
