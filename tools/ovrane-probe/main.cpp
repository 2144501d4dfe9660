// ovrane-probe: one JSON request per line on standard input, one JSON result per
// line on standard output. {"op": "...", ...} gives {"result": ...} or {"error": "..."}.
#include "probe.h"

#include <iostream>
#include <string>

namespace ovrane::probe {

std::map<std::string, Handler>& operations() {
    static std::map<std::string, Handler> table;
    return table;
}

}  // namespace ovrane::probe

int main(int argc, char** argv) {
    using namespace ovrane::probe;
    if (argc > 1 && std::string(argv[1]) == "--list") {
        for (const auto& [name, handler] : operations()) std::cout << name << "\n";
        return 0;
    }
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        json out;
        try {
            json request = json::parse(line);
            auto op = field<std::string>(request, "op");
            auto it = operations().find(op);
            if (it == operations().end()) throw std::invalid_argument("unknown op \"" + op + "\"");
            out["result"] = it->second(request);
        } catch (const std::exception& e) {
            out = json{{"error", e.what()}};
        }
        std::cout << out.dump(-1, ' ', false, json::error_handler_t::replace) << "\n" << std::flush;
    }
    return 0;
}
