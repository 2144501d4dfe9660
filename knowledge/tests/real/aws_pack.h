// The genuine mini pack of the real-tools tests: the folder a ctest setup test
// built (named in OVRANE_AWS_PACK), else one built here once per process.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "../kb_fixture.h"
#include "ovrane/knowledge/knowledge_base.h"

namespace ovrane::knowledge::testing {

inline constexpr size_t awsPackDim = 64;

// Null (with a test failure) when the pack cannot be built.
inline std::shared_ptr<KnowledgeBase> awsPack() {
    static std::shared_ptr<KnowledgeBase> kb = []() -> std::shared_ptr<KnowledgeBase> {
        if (const char* shared = std::getenv("OVRANE_AWS_PACK");
            shared && *shared && KnowledgeBase::isKnowledgeFolder(shared))
            return std::make_shared<KnowledgeBase>(shared);
        static ovrane::testing::TempDir dir;
        auto made = ovrane::testing::run({OVRANE_PYTHON, OVRANE_AWS_PACK_SCRIPT});
        if (made.exitCode != 0) {
            ADD_FAILURE() << "aws_pack.py failed: " << made.err;
            return nullptr;
        }
        fixtures::BuildOptions options;
        options.dim = awsPackDim;
        fixtures::buildFolder(dir.path() / "pack", made.out, options);
        return std::make_shared<KnowledgeBase>((dir.path() / "pack").string());
    }();
    return kb;
}

}  // namespace ovrane::knowledge::testing
