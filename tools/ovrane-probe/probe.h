// The probe's operation table. Each probe_<area>.cpp registers its operations
// with static Registrar objects; main reads JSON requests line by line.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>

namespace ovrane {
class AnswerEvent;
class VerifyResult;
}

namespace ovrane::probe {

using json = nlohmann::json;
using Handler = std::function<json(const json& request)>;

std::map<std::string, Handler>& operations();

// One answer event as preview.run writes it: {"event": kind, ...payload}.
nlohmann::json eventJson(const AnswerEvent& event);

struct Registrar {
    Registrar(const std::string& op, Handler handler) { operations().emplace(op, std::move(handler)); }
};

// A request field, with a clear error when it is missing or has the wrong type.
template <typename T>
T field(const json& request, const char* name) {
    if (!request.contains(name)) throw std::invalid_argument(std::string("missing field \"") + name + "\"");
    return request.at(name).get<T>();
}

template <typename T>
T field(const json& request, const char* name, T fallback) {
    if (!request.contains(name)) return fallback;
    return request.at(name).get<T>();
}

// A verdict as the preview engine's events write it.
json resultJson(const VerifyResult& r);

}  // namespace ovrane::probe
