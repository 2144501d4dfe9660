// Probe operation of the chat templates: render a model folder's template (or a
// template text) with messages, tools and extra context.
#include "probe.h"

#include "ovrane/runtime/chat_template.h"

#include <optional>

namespace ovrane::probe {
namespace {

using runtime::ChatTemplate;

// A request member as template data. The probe reads requests without keeping
// member order, so a member may also be given as JSON text, whose order is kept.
nlohmann::ordered_json member(const json& r, const char* name) {
    const json& v = r.at(name);
    if (v.is_string()) return nlohmann::ordered_json::parse(v.get<std::string>());
    return v.get<nlohmann::ordered_json>();
}

// {"folder" | "template", "messages", "tools"?, "add_generation_prompt"?, "extra"?}
// → the rendered text; a missing template or a failed render gives the error.
json renderTemplate(const json& r) {
    nlohmann::ordered_json context;
    context["messages"] = r.contains("messages") ? member(r, "messages") : nlohmann::ordered_json::array();
    if (r.contains("tools")) context["tools"] = member(r, "tools");
    context["add_generation_prompt"] = field<bool>(r, "add_generation_prompt", true);
    if (r.contains("extra")) {
        nlohmann::ordered_json extra = member(r, "extra");
        for (auto it = extra.begin(); it != extra.end(); ++it) context[it.key()] = *it;
    }
    try {
        std::optional<ChatTemplate> t;
        if (r.contains("template")) t.emplace(field<std::string>(r, "template"));
        else t.emplace(ChatTemplate::fromFolder(field<std::string>(r, "folder")));
        return t->render(context);
    } catch (const text::Error& e) {
        throw std::runtime_error(e.description());
    }
}

Registrar reg("runtime.template", renderTemplate);

}  // namespace
}  // namespace ovrane::probe
