/*
 * Finds a model folder's chat template, compiles it once and renders message contexts with it.
 * fromFolder() prefers the separate template file, then the tokenizer configuration, and the
 * constructor parses the text it found. render() runs the compiled program on a JSON context, and
 * toolSchemas() turns tool definitions into the JSON form that such a context holds. Errors of the
 * template engine are rethrown as Failure, while a folder without a template gives Missing.
 */
#include "ovrane/runtime/chat_template.h"

#include "ovrane/jinja/jinja_render.h"
#include "ovrane/kit/system/small_file.h"
#include "ovrane/runtime/model_folder.h"

#include <cmath>

namespace ovrane::runtime {

struct ChatTemplate::Compiled {
    std::shared_ptr<const jinja::Program> program;
};

namespace {

// An absent or non-regular file gives nullopt, so the caller can look elsewhere. One that exists
// but is too large or unreadable throws, so that it is not silently passed over.
std::optional<std::string> readFile(const std::filesystem::path& path, std::uintmax_t limit) {
    sys::SmallFile read = sys::SmallFile::read(path, limit);
    switch (read.status) {
        case sys::SmallFile::Status::ok: return std::move(read.bytes);
        case sys::SmallFile::Status::absent: case sys::SmallFile::Status::notRegular: return std::nullopt;
        case sys::SmallFile::Status::tooLarge: throw ChatTemplate::Failure(path.filename().string() + " is too large");
        case sys::SmallFile::Status::unreadable: break;
    }
    throw ChatTemplate::Failure("cannot read " + path.string());
}

// "chat_template" is one template, or a list of named ones of which "default" is used.
std::optional<std::string> configTemplate(const nlohmann::json& j) {
    if (!j.is_object()) throw ChatTemplate::Failure("tokenizer_config.json is not a JSON object");
    auto it = j.find("chat_template");
    // An explicit null counts the same as no member.
    if (it == j.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_array()) {
        for (const auto& named : *it)
            if (named.is_object() && named.value("name", "") == "default" && named.contains("template") &&
                named["template"].is_string())
                return named["template"].get<std::string>();
        // A list without a usable default is an error and not nullopt, so it is not reported as a
        // missing template.
        throw ChatTemplate::Failure("tokenizer_config.json has several chat templates and none named \"default\"");
    }
    throw ChatTemplate::Failure("tokenizer_config.json \"chat_template\" is neither a text nor a list");
}

// Recursive copy that keeps the order of object members, which the template sees when it prints a
// schema.
nlohmann::ordered_json toJson(const text::OrderedJSON& v) {
    switch (v.kind()) {
        case text::OrderedJSON::Kind::object: {
            auto o = nlohmann::ordered_json::object();
            for (const auto& [k, e] : v.pairs()) o[k] = toJson(e);
            return o;
        }
        case text::OrderedJSON::Kind::array: {
            auto a = nlohmann::ordered_json::array();
            for (const auto& e : *v.array()) a.push_back(toJson(e));
            return a;
        }
        case text::OrderedJSON::Kind::string: return *v.string();
        case text::OrderedJSON::Kind::number: {
            double d = *v.number();
            // Whole numbers become integers, so 3.0 is written as 3, while 2.5 stays a double. The
            // bound lies below 2^53, where doubles still hold each integer exactly.
            if (d == std::trunc(d) && std::fabs(d) < 9.0e15) return static_cast<int64_t>(d);
            return d;
        }
        case text::OrderedJSON::Kind::boolean: return *v.boolean();
        case text::OrderedJSON::Kind::null: return nullptr;
    }
    return nullptr;
}

}  // namespace

nlohmann::ordered_json ChatTemplate::toolSchemas(const std::vector<ToolDefinition>& tools) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& t : tools) list.push_back(toJson(t.schema()));
    return list;
}

ChatTemplate::ChatTemplate(std::string source) {
    try {
        compiled_ = std::make_shared<const Compiled>(Compiled{jinja::parseTemplate(source)});
    } catch (const jinja::TemplateError& e) {
        throw Failure("chat template syntax error: " + e.description());
    }
}

ChatTemplate ChatTemplate::fromFolder(const std::filesystem::path& folder) {
    // A separate chat_template.jinja takes precedence over the configuration's member.
    if (auto text = readFile(folder / "chat_template.jinja", jinja::maxSourceBytes)) return ChatTemplate(*text);
    std::optional<nlohmann::json> config;
    try {
        config = readFolderJSON(folder / "tokenizer_config.json");
    } catch (const ModelFolder::Failure& e) {
        // Translated so that callers meet this class's own failure type.
        throw Failure(e.description());
    }
    if (config)
        if (auto text = configTemplate(*config)) return ChatTemplate(*text);
    // LanguageModel::load() catches this type and still loads the model.
    throw Missing("이 모델 폴더에는 대화 템플릿이 없어요: " + folder.string());
}

std::string ChatTemplate::render(const nlohmann::ordered_json& context) const {
    try {
        jinja::Renderer renderer(*compiled_->program, jinja::fromJson(context));
        return renderer.render();
    } catch (const jinja::RaisedError& e) {
        // An error raised by the template itself passes on its own text, without the prefix that
        // engine errors get.
        throw Failure(e.description());
    } catch (const jinja::TemplateError& e) {
        throw Failure("chat template error: " + e.description());
    }
}

}  // namespace ovrane::runtime
