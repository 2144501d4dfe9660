/*
 * Brings a chat store into a named state by letting it answer a real question with a scripted
 * engine. Setting the state picks the engine, builds a new store on it, sends a fixed question
 * unless the state is "empty", and runs the event loop until the answer has come far enough. Only
 * then is the change announced, so bindings read the new store once it has settled. The workspace
 * state also creates a folder and a file on disk for the store to refer to.
 */
#include "gallery_conversation.h"

#include "ovrane/engine/workspace_agent_engine.h"
#include "ovrane/engine/workspace_answering.h"
#include "ovrane/kit/answer/preview_answer_engine.h"
#include "ovrane/kit/text/error.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>

namespace {

// A finished answer whose code block failed its check, with a fix step that
// carries a diff: the turn, badge, guard sheet and inspector pictures.
constexpr std::string_view failedCode = "resource \"aws_s3_bucket\" \"logs\" {\n  bucket = \"logs\"\n  acl    = \"private\"\n}\n";

void answerWithFailedBlock(const ovrane::AnswerStream::Continuation& out) {
    using ovrane::AnswerEvent;
    using ovrane::text::DiffLine;
    // The block in the text and the code check below are built from the same constant, so the
    // checked code is exactly the code shown.
    out.yield(AnswerEvent::token("버킷에 수명 주기 규칙을 붙이면 돼요.\n\n```hcl\n" + std::string(failedCode) +
                                 "```\n\n`terraform validate`로 다시 확인해 보세요."));
    out.yield(AnswerEvent::verifyStep(ovrane::VerifyStep(
        1, "acl 인수를 별도 리소스로 옮겼어요", "aws_s3_bucket_acl", ovrane::VerifyStep::Kind::warning,
        {DiffLine(DiffLine::Kind::same, "  bucket = \"logs\""), DiffLine(DiffLine::Kind::removed, "  acl    = \"private\""),
         DiffLine(DiffLine::Kind::gap, ""), DiffLine(DiffLine::Kind::added, "resource \"aws_s3_bucket_acl\" \"logs\" {")})));
    // One result serves both the single block's check and the verdict on the whole answer, so the
    // two cannot disagree.
    const auto failed = ovrane::VerifyResult::failed("terraform", "Unsupported argument: acl", 1);
    out.yield(AnswerEvent::codeChecks({ovrane::CodeCheck{std::string(failedCode), failed}}));
    out.yield(AnswerEvent::verified(failed));
    out.yield(AnswerEvent::done(3.1));
}

// The preview sample; a streaming picture stops it after `cut` bytes and
// holds the answer open until the picture is taken.
class SampleEngine : public ovrane::AnswerEngine {
public:
    // When both flags are set, failed wins, because answer() tests it first.
    explicit SampleEngine(bool hold, bool failed = false) : hold_(hold), failed_(failed) {}
    bool isPreview() const override { return true; }
    ovrane::AnswerStream answer(std::string_view, const std::vector<ovrane::Exchange>&) const override {
        if (failed_) return ovrane::AnswerStream(answerWithFailedBlock);
        // Captures a copy of the flag instead of the engine, so the stream does not depend on the
        // engine's lifetime.
        return ovrane::AnswerStream([hold = hold_](const ovrane::AnswerStream::Continuation& out) {
            using ovrane::AnswerEvent;
            using ovrane::AnswerStage;
            const std::string_view text = ovrane::PreviewAnswerEngine::text;
            out.yield(AnswerEvent::stage(AnswerStage::write, "답을 쓰는 중이에요"));
            // A held answer stops just before its first hcl block. Were the marker absent, find
            // would return npos and substr would give the whole text.
            const size_t cut = hold ? text.find("```hcl") : text.size();
            out.yield(AnswerEvent::token(std::string(text.substr(0, cut))));
            if (hold) {
                // The pause is far longer than the five seconds setState waits, and no done event
                // precedes it, so the answer still counts as running when the picture is taken.
                out.pause(std::chrono::hours(1));
                return;
            }
            out.yield(AnswerEvent::done(4.2));
        });
    }

private:
    bool hold_;
    bool failed_;
};

// Reads workspaces; its workspace engine has no model to load, so a question
// about the workspace carries the workspace's names and ends failed.
class WorkspaceSampleEngine : public ovrane::engine::WorkspaceAnswering {
public:
    bool isPreview() const override { return false; }
    bool readsWorkspace() const override { return true; }
    ovrane::AnswerStream answer(std::string_view, const std::vector<ovrane::Exchange>&) const override {
        // Ends without a single event; the sample's failure comes from the workspace engine below.
        return ovrane::AnswerStream([](const ovrane::AnswerStream::Continuation&) {});
    }
    std::shared_ptr<const ovrane::AnswerEngine> workspaceEngine(const ovrane::workspace::Workspace& ws) const override {
        // The return type of the loader is spelled out because its body only throws and would
        // otherwise be deduced as void.
        return std::make_shared<ovrane::engine::WorkspaceAgentEngine>(
            ws, ovrane::workspace::WorkspaceLimits{}, 8,
            [](const auto&, std::stop_token) -> std::shared_ptr<ovrane::engine::ToolCallingModel> {
                throw ovrane::text::Error("모델 폴더가 없어요.");
            });
    }
};

}  // namespace

// Builds a new store on every call, even for the same name. A name not tested here gives the plain
// finished answer.
void GalleryConversation::setState(const QString& state) {
    state_ = state;
    const bool streaming = state == QLatin1String("streaming");
    if (state == QLatin1String("workspace")) {
        // Kept in a member because the folder is deleted with this object, while the store goes on
        // referring to paths inside it.
        folder_ = std::make_unique<QTemporaryDir>();
        const QDir dir(folder_->path());
        dir.mkpath(QStringLiteral("infra"));
        const QString file = dir.filePath(QStringLiteral("a-very-long-terraform-module-file-name-for-the-logs-bucket-main.tf"));
        QFile(file).open(QIODevice::WriteOnly);
        store_ = std::make_unique<ovrane::app::ChatStore>(std::make_shared<WorkspaceSampleEngine>());
        // Added before the question is sent, so that it is asked about these items.
        store_->addWorkspaceItems({QUrl::fromLocalFile(dir.filePath(QStringLiteral("infra"))), QUrl::fromLocalFile(file)});
    } else {
        store_ = std::make_unique<ovrane::app::ChatStore>(
            std::make_shared<SampleEngine>(streaming, state == QLatin1String("failed")));
    }
    if (state != QLatin1String("empty")) {
        store_->setDraft("S3 로그 버킷을 90일 뒤 지우고 싶어요");
        store_->send();
        QElapsedTimer t;
        t.start();
        // A streaming answer never ends within the wait, so it counts as settled at its first
        // text, which the engine sends as one token. The other states wait until the store stops
        // answering. After five seconds the loop gives up, so a stuck answer cannot hang the
        // program.
        auto settled = [&] {
            if (streaming) return !store_->turns().empty() && !store_->turns().back().text.empty();
            return !store_->answering();
        };
        while (!settled() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // The finished answer with its record open beside it.
    if (state == QLatin1String("inspector")) store_->setInspectorShown(true);
    emit changed();
}

QString GalleryConversation::turnId() const {
    // The store is null until a state has been set for the first time.
    if (!store_ || store_->turns().empty()) return {};
    return QString::fromStdString(store_->turns().back().id);
}
