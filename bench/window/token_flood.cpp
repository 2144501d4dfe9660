// How fast a model may stream while the window stays responsive: the main
// window (offscreen, software drawing) shows an answer from an engine that
// streams 4-byte tokens at a given rate, while a key press is posted every
// 50 ms and timed until the composer has taken it. Reported per rate: the
// tokens per second the view absorbed and the key press's mean and worst
// delay; the reference is the same window idle (rate 0).
#include "core/chat_store.h"

#include "gui_bench_main.h"

#include "ovrane/kit/answer/answer_engine.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

Q_IMPORT_QML_PLUGIN(OvranePlugin)

namespace {

using namespace ovrane;
using namespace ovrane::app;

// Streams 4-byte tokens at `rate` a second (a paragraph every 64 tokens)
// until stopped.
class FloodEngine : public AnswerEngine {
public:
    explicit FloodEngine(int rate) : rate_(rate) {}
    bool isPreview() const override { return false; }
    AnswerStream answer(std::string_view, const std::vector<Exchange>&) const override {
        return AnswerStream([rate = rate_](const AnswerStream::Continuation& out) {
            out.yield(AnswerEvent::stage(AnswerStage::write, "답을 쓰는 중이에요"));
            const auto start = std::chrono::steady_clock::now();
            for (long i = 0; !out.stopToken().stop_requested(); ++i) {
                // Ahead of the pace: wait a millisecond.
                const auto due = start + std::chrono::microseconds(i * 1000000L / rate);
                if (due > std::chrono::steady_clock::now()) out.pause(std::chrono::milliseconds(1));
                if (!out.yield(AnswerEvent::token(i % 64 == 63 ? "tok\n\n" : "tok "))) return;
            }
        });
    }

private:
    int rate_;
};

struct Measured {
    double tokensPerSecond = 0;
    double meanDelayMs = 0;
    double worstDelayMs = 0;
};

QQuickItem* find(QQuickItem* item, const QString& name) {
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = find(child, name)) return found;
    return nullptr;
}

// One run of `ms` milliseconds: with a flooding answer or idle.
Measured run(int rate, int ms) {
    const bool flood = rate > 0;
    auto store = std::make_unique<ChatStore>(std::make_shared<FloodEngine>(std::max(rate, 1)));
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData("import Ovrane\nMainWindow { width: 1100; height: 760 }", QUrl());
    std::unique_ptr<QObject> object(component.createWithInitialProperties({{"store", QVariant::fromValue(store.get())}}));
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    if (!window) {
        qFatal("%s", qPrintable(component.errorString()));
    }
    window->show();
    window->requestActivate();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    QQuickItem* text = find(window->contentItem(), QStringLiteral("composerText"));
    if (!text) qFatal("no composer");
    if (flood) {
        store->setDraft("flood");
        store->send();
    }
    std::vector<double> delays;
    QElapsedTimer pressed;
    bool waiting = false;
    auto textLength = [&] { return text->property("length").toInt(); };
    int before = textLength();
    QTimer presser;
    presser.setInterval(50);
    QObject::connect(&presser, &QTimer::timeout, [&] {
        if (waiting) return;
        before = textLength();
        waiting = true;
        pressed.start();
        QCoreApplication::postEvent(window, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a")));
        QCoreApplication::postEvent(window, new QKeyEvent(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a")));
    });
    presser.start();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (waiting && textLength() != before) {
            delays.push_back(double(pressed.nsecsElapsed()) / 1e6);
            waiting = false;
        }
    }
    presser.stop();
    Measured m;
    const double seconds = double(clock.elapsed()) / 1000.0;
    if (!store->turns().empty()) m.tokensPerSecond = double(store->turns().back().text.size()) / 4.0 / seconds;
    if (waiting) delays.push_back(double(pressed.nsecsElapsed()) / 1e6);  // never handled within the run
    for (double d : delays) m.meanDelayMs += d / double(delays.size());
    if (!delays.empty()) m.worstDelayMs = *std::max_element(delays.begin(), delays.end());
    store->cancelAnswer();
    QElapsedTimer end;
    end.start();
    while (store->answering() && end.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return m;
}

Measured idleResult;

void report(benchmark::State& state, int rate) {
    Measured total;
    int runs = 0;
    for (auto _ : state) {
        const Measured m = run(rate, 2000);
        total.tokensPerSecond += m.tokensPerSecond;
        total.meanDelayMs += m.meanDelayMs;
        total.worstDelayMs = std::max(total.worstDelayMs, m.worstDelayMs);
        ++runs;
    }
    state.counters["tokens_per_s"] = total.tokensPerSecond / runs;
    state.counters["key_delay_mean_ms"] = total.meanDelayMs / runs;
    state.counters["key_delay_worst_ms"] = total.worstDelayMs;
    if (rate == 0) idleResult = {0, total.meanDelayMs / runs, total.worstDelayMs};
}

// The argument is the engine's token rate a second; 0 is the idle window.
void BM_KeyPressWhileTokensStream(benchmark::State& state) { report(state, int(state.range(0))); }
BENCHMARK(BM_KeyPressWhileTokensStream)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Arg(0)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(100000);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QUICK_BACKEND", "software");
    ovrane::bench::RatioReporter reporter;
    ovrane::bench::runOffscreen(argc, argv, reporter);
    std::printf("idle key press delay: mean %.1f ms, worst %.1f ms (a 60 Hz frame is 16.7 ms); the "
                "counters above give each rate's absorbed tokens a second and key delays\n",
                idleResult.meanDelayMs, idleResult.worstDelayMs);
    benchmark::Shutdown();
}
