// The start of a benchmark program that needs a Qt GUI application: runs the
// program's benchmarks under an offscreen QGuiApplication, reporting through
// `reporter` so that the caller can print its ratios afterwards.
#pragma once

#include "ratio_reporter.h"

#include <QtGui/QGuiApplication>

namespace ovrane::bench {

inline void runOffscreen(int argc, char** argv, RatioReporter& reporter) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&reporter);
}

}  // namespace ovrane::bench
