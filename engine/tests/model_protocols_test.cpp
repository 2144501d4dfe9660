// The small contracts of the model interfaces that engines rely on.
#include "ovrane/engine/text_model.h"
#include "ovrane/engine/workspace_answering.h"

#include <gtest/gtest.h>

namespace ovrane::engine::testing {
namespace {

// A model that implements only what it must.
class BareModel : public TextModel {
public:
    std::string complete(const std::string&, int64_t, std::stop_token) override { return "x"; }
    std::unique_ptr<TextConversation> conversation(const std::string&, const std::vector<Exchange>&, int64_t) override {
        return nullptr;
    }
};

class BareWorkspaceEngine : public WorkspaceAnswering {
public:
    bool isPreview() const override { return false; }
    AnswerStream answer(std::string_view, const std::vector<Exchange>&) const override {
        return AnswerStream([](const AnswerStream::Continuation&) {});
    }
    std::shared_ptr<const AnswerEngine> workspaceEngine(const workspace::Workspace&) const override { return nullptr; }
};

TEST(ModelProtocols, Defaults) {
    BareModel model;
    model.finished();  // does nothing and returns at once
    EXPECT_TRUE(BareWorkspaceEngine().readsWorkspace());
}

TEST(ModelProtocols, ToolCallRejectedComparesReasons) {
    EXPECT_EQ(ToolCallRejected("a"), ToolCallRejected("a"));
    EXPECT_NE(ToolCallRejected("a"), ToolCallRejected("b"));
    EXPECT_EQ(ToolCallRejected("a").reason(), "a");
}

}  // namespace
}  // namespace ovrane::engine::testing
