/*
 * Prepares a chat store in the state a gallery picture asks for, using a scripted engine in place
 * of a real one. Setting a state builds a new store, sends a fixed question unless the state is
 * "empty", and runs the event loop until the conversation is ready to show. For "streaming" the
 * engine sends part of the sample and then holds the answer open. Listeners are told of the change
 * only after that wait.
 */
#include "gallery_conversation.h"

#include "ovrane/kit/preview_answer_engine.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>

namespace {

// The preview sample; a streaming picture stops it after `cut` bytes and
// holds the answer open until the picture is taken.
class SampleEngine : public ovrane::AnswerEngine {
public:
    explicit SampleEngine(bool hold) : hold_(hold) {}
    bool isPreview() const override { return true; }
    ovrane::AnswerStream answer(std::string_view, const std::vector<ovrane::Exchange>&) const override {
        // The flag is copied into the closure, so the stream does not refer back to this engine
        // object.
        return ovrane::AnswerStream([hold = hold_](const ovrane::AnswerStream::Continuation& out) {
            using ovrane::AnswerEvent;
            using ovrane::AnswerStage;
            const std::string_view text = ovrane::PreviewAnswerEngine::text;
            out.yield(AnswerEvent::stage(AnswerStage::write, "답을 쓰는 중이에요"));
            // Cuts just before the first HCL code fence: a fence at byte 120 sends bytes 0 to 119.
            // If the sample had no such fence, find would give npos and substr the whole text.
            const size_t cut = hold ? text.find("```hcl") : text.size();
            out.yield(AnswerEvent::token(std::string(text.substr(0, cut))));
            if (hold) {
                // Far longer than the wait in setState, and no done event follows on this path, so
                // the turn is still unfinished when the wait ends.
                out.pause(std::chrono::hours(1));
                return;
            }
            out.yield(AnswerEvent::done(4.2));
        });
    }

private:
    bool hold_;
};

}  // namespace

void GalleryConversation::setState(const QString& state) {
    state_ = state;
    const bool streaming = state == QLatin1String("streaming");
    store_ = std::make_unique<ovrane::app::ChatStore>(std::make_shared<SampleEngine>(streaming));
    if (state != QLatin1String("empty")) {
        store_->setDraft("S3 로그 버킷을 90일 뒤 지우고 싶어요");
        store_->send();
        QElapsedTimer t;
        t.start();
        // A held answer does not finish within the wait, so streaming settles at the first text of
        // the last turn; other states wait for the answer to end. The loop gives up after 5000 ms
        // either way.
        auto settled = [&] {
            if (streaming) return !store_->turns().empty() && !store_->turns().back().text.empty();
            return !store_->answering();
        };
        while (!settled() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    emit changed();
}
