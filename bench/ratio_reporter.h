// Console reporting that also keeps each benchmark's real time per iteration,
// so that a benchmark program can print ratios against its reference runs.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace ovrane::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.iterations > 0) seconds_[r.benchmark_name()] = r.real_accumulated_time / double(r.iterations);
        ConsoleReporter::ReportRuns(runs);
    }

    // Seconds per iteration; benchmark names carry their settings after a "/".
    double time(const std::string& name) const {
        for (const auto& [key, value] : seconds_)
            if (key == name || key.starts_with(name + "/")) return value;
        return 0.0;
    }

    // Prints "a / b = ratio" when both ran.
    void ratio(const std::string& a, const std::string& b) const {
        if (time(a) > 0 && time(b) > 0) std::printf("%s / %s = %.2f\n", a.c_str(), b.c_str(), time(a) / time(b));
    }

private:
    std::map<std::string, double> seconds_;
};

}  // namespace ovrane::bench
