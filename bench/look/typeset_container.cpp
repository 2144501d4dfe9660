// Cost of a text style set on a container, which hands it on to each text
// inside, against the reference of the same texts each with its own style.
// A Repeater adds the texts one at a time, so the ratio staying flat from 1000
// to 4000 texts shows the container's part grows linearly with them.
#include "../gui_bench_main.h"

#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>
#include <string>

Q_IMPORT_QML_PLUGIN(OvranePlugin)

namespace {

QQmlEngine& engine() {
    static QQmlEngine* e = [] {
        auto* made = new QQmlEngine;
        made->addImportPath(QStringLiteral("qrc:/qt/qml"));
        return made;
    }();
    return *e;
}

void build(benchmark::State& state, const char* column, const char* text) {
    const QByteArray source = QByteArray("import QtQuick\nimport Ovrane\nColumn {") + column +
                              " Repeater { model: " + QByteArray::number(state.range(0)) + "; Text {" + text +
                              " text: \"가나다 \" + index } } }";
    QQmlComponent component(&engine());
    component.setData(source, QUrl());
    if (!component.isReady()) {
        state.SkipWithError(component.errorString().toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        std::unique_ptr<QObject> made(component.create());
        benchmark::DoNotOptimize(made.get());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StyledContainer(benchmark::State& state) { build(state, " Typeset.style: TypeScale.body;", ""); }
void BM_EachTextStyled(benchmark::State& state) { build(state, "", " Typeset.style: TypeScale.body;"); }
BENCHMARK(BM_StyledContainer)->Arg(1000)->Arg(4000)->MinTime(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EachTextStyled)->Arg(1000)->Arg(4000)->MinTime(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ovrane::bench::RatioReporter reporter;
    ovrane::bench::runOffscreen(argc, argv, reporter);
    for (const char* n : {"1000", "4000"})
        reporter.ratio(std::string("BM_StyledContainer/") + n, std::string("BM_EachTextStyled/") + n);
    benchmark::Shutdown();
}
