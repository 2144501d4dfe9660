// Probe operations of the content packs: decode a catalog, run an install.
#include "probe.h"

#include <cstdlib>
#include <mutex>

#include "ovrane/content/content_catalog.h"
#include "ovrane/content/content_installer.h"
#include "ovrane/kit/system/http_transfer.h"

namespace ovrane::probe {
namespace {

using content::ContentCatalog;
using content::ContentInstaller;

// Decodes a content catalog from a request and can install its packs, reporting the installer's
// progress as a list of states. Both operations go through catalogOf, which turns a text::Error
// into a standard exception carrying its description. An install sets the data folder and server
// address first, then starts the installer and waits for it. The observer and the handler share
// the state list under a mutex.
ContentCatalog catalogOf(const json& r) {
    try {
        return ContentCatalog::parse(field<std::string>(r, "catalog"));
    } catch (const text::Error& e) {
        throw std::runtime_error(e.description());
    }
}

// The revision is written for every kind, while message and progress fields appear only for the
// kinds that use them.
json stateJson(const ContentInstaller::State& s, int revision) {
    using Kind = ContentInstaller::State::Kind;
    json out{{"revision", revision}};
    switch (s.kind) {
    case Kind::idle: out["state"] = "idle"; break;
    case Kind::finished: out["state"] = "finished"; break;
    case Kind::failed:
        out["state"] = "failed";
        out["message"] = s.message;
        break;
    case Kind::running:
        out["state"] = "running";
        out["done"] = s.done;
        out["total"] = s.total;
        out["title"] = s.title;
        out["checking"] = s.checking;
        break;
    }
    return out;
}

// The catalog is parsed and encoded again, so the reply shows what the decoder kept rather than
// the request's own text.
const Registrar decode("content.catalog", [](const json& r) { return json::parse(catalogOf(r).encode()); });

// Installs the catalog's packs (or those named in "packs") into "data"; "base"
// replaces the catalog's server address, and may be a loopback http address.
// The result lists every state the installer went through.
const Registrar install("content.install", [](const json& r) {
    ContentCatalog catalog = catalogOf(r);
    std::string data = field<std::string>(r, "data");
    // Checked before the folder is put into the environment, so an empty value changes nothing.
    if (data.empty()) throw std::invalid_argument("\"data\" must not be empty");
    ::setenv("OVRANE_DATA_DIR", data.c_str(), 1);
    // The replacement must come before the loopback test below, which decides from the final
    // address whether plain http is allowed.
    catalog.base = field<std::string>(r, "base", catalog.base);
    std::vector<ContentCatalog::Pack> packs;
    auto ids = field<std::vector<std::string>>(r, "packs", {});
    // Walking the catalog keeps its order and takes a pack once even if its id is requested twice.
    // Ids the catalog does not have are skipped without an error.
    for (const auto& p : catalog.packs)
        if (ids.empty() || std::find(ids.begin(), ids.end(), p.id) != ids.end()) packs.push_back(p);

    ContentInstaller::Environment env;
    env.download.allowLoopbackHttp = sys::http::isLoopbackAddress(catalog.base);
    ContentInstaller installer(catalog, env);
    std::mutex mutex;
    json states = json::array();
    installer.setObserver([&] {
        auto s = stateJson(installer.state(), installer.revision());
        std::lock_guard lock(mutex);
        // Only neighbouring duplicates are dropped. The revision is part of the comparison, so the
        // same state under a new revision is listed again.
        if (states.empty() || states.back() != s) states.push_back(std::move(s));
    });
    installer.start(packs);
    // The observer refers to local variables, so the handler has to wait before it reads the list
    // and returns.
    installer.wait();
    std::lock_guard lock(mutex);
    // If no notification added an entry, the current state is reported, so the reply has at least
    // one.
    if (states.empty()) states.push_back(stateJson(installer.state(), installer.revision()));
    return states;
});

}  // namespace
}  // namespace ovrane::probe
