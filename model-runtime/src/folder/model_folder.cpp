/*
 * Opens a model folder: parses its configuration, maps its weight files and checks that the two
 * agree. The load first settles which files to open, from the index if there is one and otherwise
 * from the directory, then gathers their tensors into one table by name. Packed weights are
 * checked against their scales and biases at that point, so that later reads can index without
 * checking again. The views in the table point into the mapped files, which is why there are also
 * calls to notice a changed file and to survive one that is cut short during a read.
 */
#include "ovrane/runtime/model_folder.h"

#include "ovrane/kit/system/mapped_read_guard.h"

#include "folder_json.h"
#include "folder/safetensors.h"
#include "ovrane/kit/system/small_file.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace ovrane::runtime {

namespace {

[[noreturn]] void fail(const std::string& what) { throw ModelFolder::Failure("모델 폴더를 불러오지 못했어요: " + what); }

// Names from the index are joined to the folder's path, so one with a slash, or "..", could lead
// outside it. A zero byte would end the name early for the system.
bool isPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Gives none unless both group_size and bits are present. A malformed or out-of-range group size
// fails at once, but unsupported bits or an unsupported mode are only noted in `unsupported`, so
// that the caller decides whether they matter. group_size must be positive because it is used as a
// divisor later.
std::optional<ModelConfig::Quantization> readQuantization(const nlohmann::json& q, const std::string& where) {
    auto groupIt = q.find("group_size");
    auto bitsIt = q.find("bits");
    if (groupIt == q.end() || bitsIt == q.end()) return std::nullopt;
    if (!groupIt->is_number_integer() || !bitsIt->is_number_integer()) fail(where + ": group_size and bits must be integers");
    ModelConfig::Quantization out{groupIt->get<int64_t>(), bitsIt->get<int64_t>(), {}};
    // 4-bit groups throughout; the converters keep small matrices such as
    // expert routers at 8 bits.
    if (out.bits != 4 && out.bits != 8)
        out.unsupported = where + ": only 4- and 8-bit quantisation is supported, not " + std::to_string(out.bits);
    if (auto mode = q.find("mode"); mode != q.end() && (!mode->is_string() || mode->get<std::string>() != "affine"))
        out.unsupported = where + ": only affine quantisation is supported, not " + quoteShort(*mode);
    if (out.groupSize <= 0 || out.groupSize > (1 << 20)) fail(where + ": group_size out of range");
    return out;
}

// The bytes of a small file of the folder; none when it does not exist.
std::optional<std::string> readFolderText(const std::filesystem::path& file) {
    sys::SmallFile read = sys::SmallFile::read(file, ModelFolder::maxConfigBytes);
    // Only a file that does not exist gives none. One that is there but cannot be used is an
    // error, so that a damaged index is not mistaken for a folder without one.
    switch (read.status) {
        case sys::SmallFile::Status::ok: break;
        case sys::SmallFile::Status::absent: return std::nullopt;
        case sys::SmallFile::Status::notRegular: fail(file.filename().string() + " is not a regular file");
        case sys::SmallFile::Status::tooLarge: fail(file.filename().string() + " is too large");
        case sys::SmallFile::Status::unreadable: fail(file.filename().string() + " cannot be read");
    }
    return std::move(read.bytes);
}

nlohmann::json parseNamed(std::string_view text, const std::string& name) {
    try {
        return parseFolderJSON(text);
    } catch (const FolderJSONError& e) {
        // The error's own text starts with what is wrong, so this reads as "config.json is not
        // JSON: ...".
        fail(name + " is " + e.what());
    }
}

}  // namespace

std::optional<nlohmann::json> readFolderJSON(const std::filesystem::path& file) {
    auto text = readFolderText(file);
    if (!text) return std::nullopt;
    return parseNamed(*text, file.filename().string());
}

bool ModelConfig::supports(std::string_view type) {
    // The set is created once and never destroyed, so it can still be asked while the process
    // shuts down.
    static const auto& known =
        *new std::set<std::string_view>{"gemma3", "gemma3_text", "gemma4", "gemma4_text", "xlm-roberta"};
    return known.count(type) > 0;
}

ModelConfig ModelConfig::parse(std::string_view json) {
    ModelConfig c;
    // Bounded nesting keeps the copies and walks below shallow.
    c.raw = parseNamed(json, "config.json");
    if (!c.raw.is_object()) fail("config.json is not a JSON object");
    auto type = c.raw.find("model_type");
    if (type == c.raw.end() || !type->is_string()) fail("config.json has no model_type");
    c.modelType = type->get<std::string>();
    if (!supports(c.modelType)) fail("unsupported model type " + quoteShort(c.modelType));
    // Without a text_config the text settings are the top-level ones, so readers of `text` need
    // not know which layout the file has.
    c.text = c.raw;
    c.textModelType = c.modelType;
    if (auto nested = c.raw.find("text_config"); nested != c.raw.end() && !nested->is_null()) {
        if (!nested->is_object()) fail("text_config is not an object");
        c.text = *nested;
        if (auto t = nested->find("model_type"); t != nested->end()) {
            if (!t->is_string() || !supports(t->get<std::string>()))
                fail("unsupported text model type " + quoteShort(*t));
            c.textModelType = t->get<std::string>();
        }
    }
    auto q = c.raw.find("quantization");
    // The second name is tried only when the first is absent; a null under "quantization" means no
    // quantisation and ends the search.
    if (q == c.raw.end()) q = c.raw.find("quantization_config");
    if (q != c.raw.end() && !q->is_null()) {
        if (!q->is_object()) fail("quantization is not an object");
        c.quantization = readQuantization(*q, "quantization");
        if (!c.quantization) fail("quantization has no group_size and bits");
        if (!c.quantization->unsupported.empty()) fail(c.quantization->unsupported);
        // Settings for single modules sit in the same object as the general ones, under the
        // module's path. Plain entries such as group_size and bits are skipped, and so are objects
        // that lack either of them. An unsupported override is stored with its reason and not
        // refused here.
        for (auto& [key, value] : q->items()) {
            if (!value.is_object()) continue;
            if (auto per = readQuantization(value, "quantization of " + quoteShort(key))) c.quantizationOverrides[key] = *per;
        }
    }
    return c;
}

std::optional<int64_t> ModelConfig::integer(std::string_view key) const {
    // The text settings win over the top level. A value that is not an integer is passed over, and
    // the next level is tried.
    for (const nlohmann::json* level : {&text, &raw}) {
        auto it = level->find(std::string(key));
        if (it != level->end() && it->is_number_integer()) return it->get<int64_t>();
    }
    return std::nullopt;
}

// Merges both levels, text first, and drops repeats: 1 in the text settings and [1, 106] at the
// top give {1, 106}. When there is no text_config the two levels are equal, so the same ids are
// met twice. Entries that are not integers from 0 to INT32_MAX are ignored.
std::vector<int32_t> ModelConfig::eosTokenIds() const {
    std::vector<int32_t> out;
    for (const nlohmann::json* level : {&text, &raw}) {
        auto it = level->find("eos_token_id");
        if (it == level->end()) continue;
        auto add = [&](const nlohmann::json& v) {
            if (v.is_number_integer() && v.get<int64_t>() >= 0 && v.get<int64_t>() <= INT32_MAX) {
                int32_t id = int32_t(v.get<int64_t>());
                if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
            }
        };
        if (it->is_array())
            for (auto& v : *it) add(v);
        else
            add(*it);
    }
    return out;
}

// An override replaces the general setting as a whole. The result is empty when neither exists,
// and an override with an unsupported setting throws here, on use.
std::optional<ModelConfig::Quantization> ModelConfig::quantizationFor(std::string_view modulePath) const {
    if (auto it = quantizationOverrides.find(std::string(modulePath)); it != quantizationOverrides.end()) {
        if (!it->second.unsupported.empty()) fail(it->second.unsupported);
        return it->second;
    }
    return quantization;
}

// The files hold the mappings that the views in `tensors` point into, so the two must live
// together. They sit behind a shared pointer, so moving a ModelFolder leaves the address of each
// view as it was.
struct ModelFolder::Weights {
    std::vector<SafetensorsFile> files;
    std::map<std::string, TensorView> tensors;
};

ModelFolder::ModelFolder() : weights_(std::make_shared<Weights>()) {}

const std::map<std::string, TensorView>& ModelFolder::tensors() const { return weights_->tensors; }

const TensorView* ModelFolder::tensor(std::string_view name) const {
    auto it = weights_->tensors.find(std::string(name));
    return it == weights_->tensors.end() ? nullptr : &it->second;
}

ModelFolder ModelFolder::load(const std::filesystem::path& folder) {
    ModelFolder m;
    m.folder_ = folder;
    auto configText = readFolderText(folder / "config.json");
    if (!configText) fail("config.json is missing");
    m.config_ = ModelConfig::parse(*configText);

    std::vector<std::string> fileNames;
    std::map<std::string, std::string> weightMap;
    if (auto index = readFolderJSON(folder / "model.safetensors.index.json")) {
        // find is called only on an object; for anything else the end iterator stands in and the
        // next test fails.
        auto map = index->is_object() ? index->find("weight_map") : index->end();
        if (!index->is_object() || map == index->end() || !map->is_object())
            fail("model.safetensors.index.json has no weight_map");
        std::set<std::string> distinct;
        for (auto& [tensor, file] : map->items()) {
            if (!file.is_string()) fail("weight_map entry of " + quoteShort(tensor) + " is not a file name");
            std::string name = file.get<std::string>();
            if (!isPlainFileName(name) || !name.ends_with(".safetensors"))
                fail("weight_map names " + quoteShort(name) + ", which is not a safetensors file of the folder");
            weightMap[tensor] = name;
            distinct.insert(name);
        }
        // Many tensors share a file, so the set leaves each name once, in sorted order. Other
        // weight files in the folder are not opened.
        fileNames.assign(distinct.begin(), distinct.end());
    } else {
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
             it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (name.ends_with(".safetensors")) fileNames.push_back(name);
        }
        if (ec) fail("cannot list the folder: " + ec.message());
        // Directory order is not fixed; sorting makes the order of files, and so the error for a
        // repeated tensor, the same each time.
        std::sort(fileNames.begin(), fileNames.end());
    }
    if (fileNames.empty()) fail("no .safetensors file");

    std::map<std::string, std::string> owner;
    for (const auto& name : fileNames) {
        try {
            m.weights_->files.push_back(SafetensorsFile::open(folder / name));
        } catch (const SafetensorsFile::Failure& e) {
            fail(e.description());
        }
        for (const auto& [tensorName, view] : m.weights_->files.back().tensors()) {
            // emplace keeps the first entry, so on a repeat `it` still names the earlier file for
            // the message. A repeated tensor is refused because nothing says which copy counts.
            auto [it, inserted] = owner.emplace(tensorName, name);
            if (!inserted) fail("tensor " + tensorName + " is in both " + it->second + " and " + name);
            m.weights_->tensors.emplace(tensorName, view);
        }
    }
    // The index must agree with the files: each tensor it lists has to exist, in the file it
    // names. Tensors that the files hold but the index does not mention are accepted.
    for (const auto& [tensorName, file] : weightMap) {
        auto it = owner.find(tensorName);
        if (it == owner.end()) fail("tensor " + tensorName + " of the index is not in " + file);
        if (it->second != file) fail("tensor " + tensorName + " is in " + it->second + ", the index says " + file);
    }

    // Packed weights: U32 words of 32/bits values each, with one scale and one
    // bias per group of `groupSize` values along the last dimension.
    for (const auto& [name, view] : m.weights_->tensors) {
        if (view.dtype != DType::u32) continue;
        if (!name.ends_with(".weight")) fail("packed tensor " + name + " is not a weight");
        // Drops the 7 characters of ".weight" to get the module's path, which is also the start of
        // the names of its scales and biases.
        std::string module = name.substr(0, name.size() - 7);
        // A setting the runtime cannot read is refused if the weight is ever
        // read (quantizationFor throws); a tower's weights never are.
        if (auto it = m.config_.quantizationOverrides.find(module);
            it != m.config_.quantizationOverrides.end() && !it->second.unsupported.empty())
            continue;
        // Does not throw here: overrides with an unsupported setting were skipped above, and parse
        // refused such a general one.
        auto q = m.config_.quantizationFor(module);
        if (!q) fail("packed weight " + name + " without a quantization block in config.json");
        const TensorView* scales = m.tensor(module + ".scales");
        const TensorView* biases = m.tensor(module + ".biases");
        if (!scales || !biases) fail("packed weight " + name + " lacks its scales or biases");
        if (scales->dtype == DType::u32 || biases->dtype == DType::u32)
            fail("scales and biases of " + name + " must be floats");
        if (view.shape.empty() || scales->shape != biases->shape || scales->shape.size() != view.shape.size())
            fail("shapes of " + name + ", its scales and biases do not agree");
        // The shape counts 32-bit words, so the real width is words × values per word. At 4 bits a
        // word holds 8 values: shape [256, 128] means 1024 columns, and groups of 64 then need
        // scales of shape [256, 16].
        int64_t perWord = 32 / q->bits;
        int64_t columns = 0;
        if (__builtin_mul_overflow(view.shape.back(), perWord, &columns)) fail("shape of " + name + " overflows");
        // Whole groups per row are required, so no group runs over into the next row;
        // weightAsFloats relies on this when it finds a group by plain division.
        if (columns % q->groupSize != 0 || scales->shape.back() != columns / q->groupSize ||
            !std::equal(view.shape.begin(), view.shape.end() - 1, scales->shape.begin()))
            fail("scales of " + name + " have shape that does not match " + std::to_string(columns) +
                 " columns in groups of " + std::to_string(q->groupSize));
    }
    return m;
}

// Offers the range to each file in turn and stops at the first that takes it. Memory outside the
// files is copied directly, and a length of 0 is left out because memcpy must not be given null
// pointers even then.
void ModelFolder::copy(const std::byte* at, size_t n, std::byte* out) const {
    for (const auto& file : weights_->files)
        if (file.copy(at, n, out)) return;
    if (n) std::memcpy(out, at, n);  // not from a file of the folder
}

// Runs `body` with the mappings of the folder's files guarded and returns false if one of them
// could not be read. For two files the calls nest as guard 0, guard 1, body; a guard that fails
// throws Cut, which ends the outer levels as well. After false, `body` may have done part of its
// work, so its results must be thrown away.
bool ModelFolder::readMapped(void (*body)(void*), void* context) const {
    // One guard per file, nested, so that a fault in any of them ends the call.
    struct Nest {
        const std::vector<SafetensorsFile>& files;
        void (*body)(void*);
        void* context;
        void run(size_t i) const {
            if (i == files.size()) return body(context);
            auto b = files[i].bytes();
            std::span<const unsigned char> region(reinterpret_cast<const unsigned char*>(b.data()), b.size());
            if (!sys::MappedReadGuard::run(region, [&] { run(i + 1); })) throw Cut{};
        }
        struct Cut {};
    };
    try {
        Nest{weights_->files, body, context}.run(0);
        return true;
    } catch (const Nest::Cut&) {
        return false;
    }
}

// Throws for the first file that differs. The encoder calls this at the start of a pass, since it
// reads its embedding tables from the mapping long after the load.
void ModelFolder::checkUnchanged() const {
    for (const auto& file : weights_->files)
        if (!file.unchanged())
            fail(file.path().filename().string() + " changed on disk after the model was loaded; load the model again");
}

std::vector<float> ModelFolder::weightAsFloats(std::string_view name) const {
    const TensorView* w = tensor(name);
    if (!w) throw Failure("모델 폴더를 불러오지 못했어요: no tensor " + std::string(name));
    // Anything that is not packed needs no scales and is simply widened.
    if (w->dtype != DType::u32) return w->toFloats();
    std::string module(name.substr(0, name.size() - 7));
    // Throws if the module's override is one the load let through as unsupported.
    auto q = *config_.quantizationFor(module);  // present: checked at load
    const TensorView& scales = *tensor(module + ".scales");
    const TensorView& biases = *tensor(module + ".biases");
    int64_t perWord = 32 / q.bits;
    // 4 bits give the mask 15 and 8 bits give 255. Values are unpacked from the low end of a word:
    // 0x21 at 4 bits gives 1 first, then 2, then six zeros. With a scale of 0.5 and a bias of -1
    // the first two become -0.5 and 0.
    uint32_t mask = (1u << q.bits) - 1;
    size_t words = size_t(w->elementCount());
    std::vector<float> out(words * size_t(perWord));
    for (size_t i = 0; i < words; ++i) {
        uint32_t word = w->u32At(i);
        for (int64_t k = 0; k < perWord; ++k) {
            size_t index = i * size_t(perWord) + size_t(k);
            // Groups are numbered through the whole tensor, row after row, as the scales are
            // stored. With 1024 columns in groups of 64, column 70 of row 1 is value 1094 and
            // falls in group 17: the 16 groups of row 0, then the second of row 1.
            size_t group = index / size_t(q.groupSize);
            out[index] = scales.floatAt(group) * float((word >> (k * q.bits)) & mask) + biases.floatAt(group);
        }
    }
    return out;
}

}  // namespace ovrane::runtime
