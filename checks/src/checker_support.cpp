#include "checker_support.h"

#include "ovrane/kit/platform.h"

#include <unistd.h>

#include <charconv>

namespace ovrane::checks {

std::string jsonText(const nlohmann::json* value) {
    if (!value || value->is_null()) return "None";
    if (value->is_string()) return value->get<std::string>();
    if (value->is_boolean()) return value->get<bool>() ? "1" : "0";
    if (value->is_number_integer() || value->is_number_unsigned()) return value->dump();
    if (value->is_number_float()) {
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, value->get<double>());
        return std::string(buf, r.ptr);
    }
    return value->dump();
}

const nlohmann::json* member(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

std::string join(const std::vector<std::string>& texts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i) out += separator;
        out += texts[i];
    }
    return out;
}

std::map<std::string, std::string> processEnvironment() { return Platform::processEnvironment(); }

}  // namespace ovrane::checks
