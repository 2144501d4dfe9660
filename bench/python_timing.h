// Timing a reference run in Debian's python3 from a benchmark: the script and
// its input files go to a private temporary folder, the script gets the files'
// paths as arguments and prints one number, the seconds per run.
#pragma once

#include "bench_support.h"
#include "scratch_folder.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace ovrane::bench {

// 0 when python3 or the script fails.
inline double pythonSeconds(const std::string& script,
                            const std::vector<std::pair<std::string, std::string>>& files) {
    namespace fs = std::filesystem;
    const ScratchFolder dir;
    const fs::path scriptPath = dir.write("run.py", script);
    std::string command = std::string(OVRANE_PYTHON) + " " + scriptPath.string();
    for (const auto& [name, content] : files) {
        const fs::path p = dir.write(name, content);
        command += ' ';
        command += p.string();
    }
    double s = 0;
    if (const auto r = shell(command); r.ok) s = std::strtod(r.out.c_str(), nullptr);
    return s;
}

}  // namespace ovrane::bench
