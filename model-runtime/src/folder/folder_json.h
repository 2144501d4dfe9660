// The JSON files of a model folder (config.json, tokenizer files, the weight
// index and headers) come from a folder the user chose: they are parsed with
// their nesting bounded before anything is built, so that every later walk of
// them (copies, comparisons, printing) stays shallow, and outside values are
// quoted short in error texts.
#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace ovrane::runtime {

// Real configurations and tokenizers nest a handful of levels.
constexpr int maxFolderJSONDepth = 64;

// Why a text is not a folder's JSON: "not JSON: ..." or "nested too deeply".
struct FolderJSONError : std::runtime_error {
    explicit FolderJSONError(const std::string& what) : std::runtime_error(what) {}
};

// Throws FolderJSONError.
nlohmann::json parseFolderJSON(std::string_view text);

// An outside value for an error text: a number, true, false or null as JSON, a
// text JSON-quoted and cut after `quotedScalars` characters, a list or an
// object only by its kind ([...] or {...}).
constexpr size_t quotedScalars = 40;
std::string quoteShort(const nlohmann::json& value);
std::string quoteShort(std::string_view text);
inline std::string quoteShort(const std::string& text) { return quoteShort(std::string_view(text)); }

}  // namespace ovrane::runtime
