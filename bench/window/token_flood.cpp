// How fast a model may stream before the window stops keeping up: the main
// window (offscreen, software drawing) shows an answer from an engine that
// streams 4-byte tokens as fast as it can, while a key press is posted every
// 50 ms and timed until the composer has taken it. Reported per run: the
// tokens per second the view absorbed and the key press's mean and worst
// delay. The reference is the same window idle (no answer), and the program
// prints the ratio of the delays.
#include "chat_store.h"

#include "gui_bench_main.h"

#include "ovrane/kit/answer_engine.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

Q_IMPORT_QML_PLUGIN(OvranePlugin)

namespace {

using namespace ovrane;
using namespace ovrane::app;

// Streams "tok " until stopped; counts what it produced.
class FloodEngine : public AnswerEngine {
public:
    bool isPreview() const override { return false; }
    AnswerStream answer(std::string_view, const std::vector<Exchange>&) const override {
        return AnswerStream([](const AnswerStream::Continuation& out) {
            out.yield(AnswerEvent::stage(AnswerStage::write, "답을 쓰는 중이에요"));
            for (int i = 0; !out.stopToken().stop_requested(); ++i) {
                if (!out.yield(AnswerEvent::token(i % 16 == 15 ? "tok\n" : "tok "))) return;
            }
        });
    }
};

struct Measured {
    double tokensPerSecond = 0;
    double meanDelayMs = 0;
    double worstDelayMs = 0;
};

// One run of `ms` milliseconds: with a flooding answer or idle.
Measured run(bool flood, int ms) {
    auto store = std::make_unique<ChatStore>(std::make_shared<FloodEngine>());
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

    auto* text = window->contentItem()->findChild<QQuickItem*>(QStringLiteral("composerText"));
    if (flood) {
        store->setDraft("flood");
        store->send();
    }
    std::vector<double> delays;
    QElapsedTimer pressed;
    bool waiting = false;
    QObject::connect(text, SIGNAL(textChanged()), window, SLOT(update()));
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

Measured floodResult, idleResult;

void report(benchmark::State& state, bool flood) {
    Measured total;
    int runs = 0;
    for (auto _ : state) {
        const Measured m = run(flood, 2000);
        total.tokensPerSecond += m.tokensPerSecond;
        total.meanDelayMs += m.meanDelayMs;
        total.worstDelayMs = std::max(total.worstDelayMs, m.worstDelayMs);
        ++runs;
    }
    state.counters["tokens_per_s"] = total.tokensPerSecond / runs;
    state.counters["key_delay_mean_ms"] = total.meanDelayMs / runs;
    state.counters["key_delay_worst_ms"] = total.worstDelayMs;
    Measured& kept = flood ? floodResult : idleResult;
    kept = {total.tokensPerSecond / runs, total.meanDelayMs / runs, total.worstDelayMs};
}

void BM_KeyPressWhileTokensFlood(benchmark::State& state) { report(state, true); }
BENCHMARK(BM_KeyPressWhileTokensFlood)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_KeyPressIdle(benchmark::State& state) { report(state, false); }
BENCHMARK(BM_KeyPressIdle)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QUICK_BACKEND", "software");
    ovrane::bench::RatioReporter reporter;
    ovrane::bench::runOffscreen(argc, argv, reporter);
    std::printf("tokens absorbed per second while flooded: %.0f\n", floodResult.tokensPerSecond);
    std::printf("key press delay flooded: mean %.1f ms, worst %.1f ms; idle: mean %.1f ms, worst %.1f ms "
                "(a 60 Hz frame is 16.7 ms)\n",
                floodResult.meanDelayMs, floodResult.worstDelayMs, idleResult.meanDelayMs, idleResult.worstDelayMs);
    if (idleResult.meanDelayMs > 0)
        std::printf("mean key delay flooded / idle = %.2f\n", floodResult.meanDelayMs / idleResult.meanDelayMs);
    benchmark::Shutdown();
}
