// The content installer end to end against the loopback test server: downloads
// with resume, size and digest checks, placement, states and revisions,
// cancellation, the free-space check and memory use.
#include "ovrane/content/content_installer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "http_test_server.h"
#include "ovrane/content/content_install_error.h"
#include "ovrane/kit/system/platform.h"
#include "ovrane/kit/system/sha256.h"
#include "test_support.h"

namespace ovrane::content {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ovrane::testing::HttpTestServer;
using ovrane::testing::readFile;
using ovrane::testing::ScopedEnv;
using ovrane::testing::TempDir;
using State = ContentInstaller::State;
using namespace std::chrono_literals;

std::string content(std::size_t n, std::uint32_t seed) { return ovrane::testing::generatedBytes(n, seed); }

struct ServedFile {
    std::string name;
    std::string data;
};

class InstallerTest : public ::testing::Test {
protected:
    ScopedEnv noProxy{"http_proxy", std::nullopt};
    TempDir served, home;
    fs::path data = home.path() / "share" / "OVRANE";
    ScopedEnv dataDir{"OVRANE_DATA_DIR", data.string()};
    HttpTestServer server{served.path()};
    std::optional<std::int64_t> freeSpace;  // what the volume query answers
    fs::path askedVolume;

    // A pack served under packs/<id>/; the catalog's digest of a file may be
    // spoiled with `badDigest`.
    json pack(const std::string& id, const std::string& kind, const std::vector<ServedFile>& files,
              const std::string& badDigest = "") {
        json list = json::array();
        std::int64_t total = 0;
        for (const auto& f : files) {
            served.write("packs/" + id + "/" + f.name, f.data);
            std::string digest = sys::Sha256::hexOf(f.data);
            for (auto& c : digest) c = static_cast<char>(std::toupper(c));  // either case is accepted
            if (f.name == badDigest) digest = sys::Sha256::hexOf("something else");
            list.push_back({{"name", f.name}, {"bytes", f.data.size()}, {"sha256", digest}});
            total += static_cast<std::int64_t>(f.data.size());
        }
        return {{"id", id},       {"kind", kind},   {"title", id + " 받는 중"}, {"folder", id + "-folder"},
                {"path", "packs/" + id}, {"revision", "r1"}, {"source", "s"},  {"license", "l"},
                {"tier", "standard"}, {"bytes", total}, {"files", list}};
    }

    ContentCatalog catalog(json packs) {
        return ContentCatalog::parse(json{{"version", "1"}, {"base", server.base() + "/"}, {"packs", packs}}.dump());
    }

    ContentInstaller::Environment environment() {
        ContentInstaller::Environment env;
        env.modelFolderResolves = [](const std::string&) { return false; };
        env.embedderResolves = [] { return false; };
        env.knowledgeFolderResolves = [](const std::string&) { return false; };
        env.freeSpace = [this](const fs::path& p) {
            askedVolume = p;
            return freeSpace;
        };
        env.download.allowLoopbackHttp = true;
        env.download.stallTimeout = 500ms;
        return env;
    }

    json log() { return json::parse(server.log()); }
    fs::path staging(const std::string& id) const { return data / ".downloads" / (id + "-r1"); }
};

// Records every state the observer sees.
struct Recorder {
    std::mutex mutex;
    std::vector<State> states;
    std::function<void(const State&)> onState;
    void attach(ContentInstaller& installer) {
        installer.setObserver([this, &installer] {
            State s = installer.state();
            std::lock_guard lock(mutex);
            if (states.empty() || !(states.back() == s)) states.push_back(s);
            if (onState) onState(s);
        });
    }
};

TEST_F(InstallerTest, InstallsPacksAndReplacesTheOldFolder) {
    std::vector<ServedFile> model = {{"config.json", "{}"}, {"model.safetensors", content(300000, 1)}};
    std::vector<ServedFile> kb = {{"infra.sqlite", content(5000, 2)}};
    auto c = catalog({pack("gemma", "model", model), pack("kb", "knowledge", kb)});
    // An older model in the way, and an unrelated folder beside it.
    fs::create_directories(data / "models" / "gemma-folder");
    std::ofstream(data / "models" / "gemma-folder" / "old.bin") << "old";
    std::ofstream(data / "models" / "keep.txt") << "keep";

    ContentInstaller installer(c, environment());
    Recorder recorder;
    recorder.attach(installer);
    auto needed = installer.packsNeeded("standard", "", "");
    ASSERT_EQ(needed.size(), 2u);
    installer.start(needed);
    installer.wait();
    EXPECT_EQ(installer.state(), State::finished()) << installer.state().message;
    EXPECT_EQ(installer.revision(), 3);  // one per pack, one at the end

    for (const auto& f : model) EXPECT_EQ(readFile(data / "models" / "gemma-folder" / f.name), f.data);
    EXPECT_FALSE(fs::exists(data / "models" / "gemma-folder" / "old.bin"));
    EXPECT_EQ(readFile(data / "models" / "keep.txt"), "keep");
    EXPECT_EQ(readFile(data / "knowledge" / "infra.sqlite"), kb[0].data);
    // Staging folders moved away, replaced folders removed.
    // Only the lock's file stays.
    for (const auto& entry : fs::directory_iterator(data / ".downloads")) EXPECT_EQ(entry.path().filename(), ".lock");
    EXPECT_TRUE(installer.packsNeeded("standard", "", "").empty());
    EXPECT_EQ(askedVolume, data);  // the data folder's own volume, as it exists

    auto entries = log();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]["path"], "/packs/gemma/config.json");  // the base's trailing "/" is not doubled
    EXPECT_EQ(entries[0]["ua"], "OVRANE");

    // Progress only grows, stays within the total and reaches it.
    std::int64_t last = 0;
    for (const auto& s : recorder.states) {
        if (s.kind != State::Kind::running) continue;
        EXPECT_EQ(s.total, 305002);
        EXPECT_GE(s.done, last);
        EXPECT_LE(s.done, s.total);
        last = s.done;
    }
    EXPECT_EQ(last, 305002);
    EXPECT_EQ(recorder.states.back(), State::finished());
}

TEST_F(InstallerTest, FailuresShowTheirTextAndKeepWhatCanBeResumed) {
    const std::string good = content(100000, 3);
    struct Case {
        const char* name;
        const char* mode;        // fault mode of the file, or ""
        std::string served;      // what the server has for the file
        bool badDigest;
        std::string text;
        bool partKept;           // the ".part" file survives for a resume
    } cases[] = {
        {"404", R"({"mode": "status", "n": 404})", good, false,
         "내려받지 못했어요(서버 응답 404). 잠시 뒤 다시 시도해 주세요.", true},
        {"500", R"({"mode": "status", "n": 500})", good, false,
         "내려받지 못했어요(서버 응답 500). 잠시 뒤 다시 시도해 주세요.", true},
        {"digest", "", good, true, "받은 파일이 원본과 달라서 쓰지 않았어요(w.bin). 다시 시도해 주세요.", false},
        {"shorter file", "", good.substr(0, 90000), false,
         "받은 파일이 원본과 달라서 쓰지 않았어요(w.bin). 다시 시도해 주세요.", false},
        {"longer file", "", good + "more", false,
         "받은 파일이 원본과 달라서 쓰지 않았어요(w.bin). 다시 시도해 주세요.", false},
        // A broken transfer says what to do, without the transport's English words.
        {"cut", R"({"mode": "cut", "n": 40000})", good, false,
         "내려받다가 연결이 끊겼어요. 인터넷 연결을 확인한 뒤 다시 시도해 주세요. 받은 데까지는 남아 있어요.", true},
        {"stall", R"({"mode": "stall", "n": 1000})", good, false,
         "다운로드 서버가 한동안 응답하지 않았어요. 인터넷 연결을 확인한 뒤 다시 시도해 주세요. 받은 데까지는 남아 "
         "있어요.",
         true},
        // Every answer a part from another byte: nothing written, nothing blamed on the file.
        {"shifted range", R"({"mode": "shifted", "n": 3000})", good, false,
         "다운로드 서버가 요청하지 않은 부분을 보냈어요. 잠시 뒤 다시 시도해 주세요. 받은 데까지는 남아 있어요.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data);
        server.reset();
        auto cat = catalog({pack("p", "model", {{"w.bin", good}}, c.badDigest ? "w.bin" : "")});
        served.write("packs/p/w.bin", c.served);
        if (*c.mode) {
            json mode = json::parse(c.mode);
            mode["path"] = "/packs/p/w.bin";
            server.setMode(mode.dump());
        }
        ContentInstaller installer(cat, environment());
        installer.start(cat.packs);
        installer.wait();
        State s = installer.state();
        ASSERT_EQ(s.kind, State::Kind::failed);
        EXPECT_EQ(s.message, c.text);
        EXPECT_EQ(installer.revision(), 1);
        // Only a file that passed its digest ever has its own name.
        EXPECT_FALSE(fs::exists(staging("p") / "w.bin"));
        EXPECT_FALSE(fs::exists(data / "models" / "p-folder"));
        EXPECT_EQ(fs::exists(staging("p") / "w.bin.part"), c.partKept);

        // With the fault gone, the next run finishes from where this one stopped.
        served.write("packs/p/w.bin", good);
        server.reset();
        auto resumed = catalog({pack("p", "model", {{"w.bin", good}})});
        ContentInstaller again(resumed, environment());
        again.start(resumed.packs);
        again.wait();
        EXPECT_EQ(again.state(), State::finished()) << again.state().message;
        EXPECT_EQ(readFile(data / "models" / "p-folder" / "w.bin"), good);
    }
}

// A server that trickles (here 100 bytes a second, under a floor of 10,000)
// never stalls, yet the transfer is cut after a window below the floor; what
// arrived stays for the next run, which finishes it.
TEST_F(InstallerTest, ATrickleBelowTheFloorIsCutAndResumedLater) {
    const std::string good = content(100000, 5);
    auto cat = catalog({pack("p", "model", {{"w.bin", good}})});
    server.setMode(R"({"path": "/packs/p/w.bin", "mode": "trickle", "n": 10, "ms": 100})");
    auto env = environment();
    env.download.slowWindow = 1500ms;
    ContentInstaller installer(cat, env);
    const auto started = std::chrono::steady_clock::now();
    installer.start(cat.packs);
    installer.wait();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    const State s = installer.state();
    ASSERT_EQ(s.kind, State::Kind::failed);
    EXPECT_EQ(s.message, "내려받는 속도가 너무 느려서 멈췄어요. 받은 데까지는 남아 있어요. 나중에 다시 누르면 이어서 받아요.");
    const auto part = staging("p") / "w.bin.part";
    ASSERT_TRUE(fs::exists(part));
    const auto kept = fs::file_size(part);
    EXPECT_GT(kept, 0u);
    EXPECT_EQ(readFile(part), good.substr(0, kept));

    server.reset();
    ContentInstaller again(cat, environment());
    again.start(cat.packs);
    again.wait();
    EXPECT_EQ(again.state(), State::finished()) << again.state().message;
    EXPECT_EQ(readFile(data / "models" / "p-folder" / "w.bin"), good);
    const auto requests = log();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back()["range"], "bytes=" + std::to_string(kept) + "-") << requests.dump();
}

TEST_F(InstallerTest, WriteFailureOnAFullDevice) {
    auto c = catalog({pack("p", "model", {{"w.bin", content(50000, 4)}})});
    fs::create_directories(staging("p"));
    fs::create_symlink("/dev/full", staging("p") / "w.bin.part");
    ContentInstaller installer(c, environment());
    installer.start(c.packs);
    installer.wait();
    EXPECT_EQ(installer.state().message,
              "저장 공간이 가득 찼어요. 공간을 비운 뒤 다시 시도해 주세요. 받은 데까지는 남아 있어요.");
}

// A data folder that is a small volume of its own: the space check asks that
// volume, not the one of the folder above it, and a volume that fills while
// the files arrive is told as a full disk, never as a broken connection.
TEST_F(InstallerTest, DataFolderOnItsOwnSmallVolume) {
    ovrane::testing::SmallVolume volume(data, "1m");
    if (!volume.mounted()) GTEST_SKIP() << volume.skipReason;

    const std::string big = content(3 * 1024 * 1024 / 2, 11);
    auto c = catalog({pack("p", "model", {{"w.bin", big}})});
    auto env = environment();
    env.freeSpace = [](const fs::path& p) { return sys::Platform::availableBytes(p.string()); };
    ContentInstaller checked(c, env);
    checked.start(c.packs);
    EXPECT_EQ(checked.state().message, "여유 공간이 부족해요. 2.0 GB가 필요한데 0.0 GB 남았어요.");
    EXPECT_FALSE(checked.isRunning());

    // Without a capacity to read, the download runs until the volume is full.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        ContentInstaller unchecked(c, environment());
        unchecked.start(c.packs);
        unchecked.wait();
        EXPECT_EQ(unchecked.state().message,
                  "저장 공간이 가득 찼어요. 공간을 비운 뒤 다시 시도해 주세요. 받은 데까지는 남아 있어요.");
        EXPECT_GT(fs::file_size(staging("p") / "w.bin.part"), 0u);
    }
}

TEST_F(InstallerTest, FreeSpaceDecidesTheStart) {
    // 12 GB to download and a 2 GB margin: 14 GB needed.
    json big = pack("big", "model", {{"a.bin", "x"}});
    big["files"][0]["bytes"] = 12'000'000'000;
    big["bytes"] = 12'000'000'000;
    auto c = catalog({big});
    struct Case {
        std::optional<std::int64_t> available;
        bool starts;
    } cases[] = {{13'500'000'000, false}, {14'000'000'000, true}, {std::nullopt, true}};
    for (const auto& row : cases) {
        freeSpace = row.available;
        ContentInstaller installer(c, environment());
        installer.start(c.packs);
        if (row.starts) {
            EXPECT_EQ(installer.state(), State::running(0, 12'000'000'000, "big 받는 중", false));
            installer.cancel();
            installer.wait();
        } else {
            EXPECT_EQ(installer.state().message, "여유 공간이 부족해요. 14.0 GB가 필요한데 13.5 GB 남았어요.");
            EXPECT_EQ(installer.revision(), 0);
            EXPECT_FALSE(installer.isRunning());
        }
    }
    // Nothing to start with: no catalog, no packs, or no data folder.
    freeSpace = std::nullopt;
    ContentInstaller none(std::nullopt, environment());
    none.start(c.packs);
    EXPECT_EQ(none.state(), State{});
    ContentInstaller empty(c, environment());
    empty.start({});
    EXPECT_EQ(empty.state(), State{});
}

// Two installers of one process on one data folder: the second run is turned
// away while the first holds the downloads, and runs once the first has ended.
TEST_F(InstallerTest, SecondRunInTheSameProcessWaitsForTheFirst) {
    const std::string big = content(400000, 6);
    auto c = catalog({pack("p", "model", {{"w.bin", big}})});
    server.setMode(R"({"path": "/packs/p/w.bin", "mode": "trickle", "n": 4000, "ms": 5})");
    ContentInstaller first(c, environment()), second(c, environment());
    first.start(c.packs);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (log().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    second.start(c.packs);
    second.wait();
    EXPECT_EQ(second.state().message, "다른 OVRANE이 같은 폴더에 받고 있어요. 그쪽이 끝난 뒤 다시 눌러 주세요.");
    EXPECT_EQ(second.revision(), 1);
    first.wait();
    EXPECT_EQ(first.state(), State::finished());
    EXPECT_EQ(readFile(data / "models" / "p-folder" / "w.bin"), big);

    second.start(c.packs);
    second.wait();
    EXPECT_EQ(second.state(), State::finished());
    EXPECT_EQ(log().size(), 2u);
}

TEST_F(InstallerTest, CancelMidDownloadThenResume) {
    const std::string big = content(400000, 5);
    auto c = catalog({pack("p", "model", {{"w.bin", big}})});
    server.setMode(R"({"path": "/packs/p/w.bin", "mode": "trickle", "n": 4000, "ms": 5})");
    ContentInstaller installer(c, environment());
    Recorder recorder;
    std::atomic<bool> firstRun{true};
    recorder.onState = [&](const State& s) {
        if (firstRun && s.kind == State::Kind::running && s.done >= 40000) installer.cancel();
    };
    recorder.attach(installer);
    installer.start(c.packs);
    installer.start(c.packs);  // ignored while running
    installer.wait();
    EXPECT_EQ(installer.state(), State{});
    EXPECT_EQ(installer.revision(), 1);
    auto kept = fs::file_size(staging("p") / "w.bin.part");
    EXPECT_GE(kept, 40000u);
    EXPECT_EQ(log().size(), 1u);

    // The next run counts only what is still missing and asks for the rest.
    server.reset();
    firstRun = false;
    std::size_t seen = recorder.states.size();
    installer.start(c.packs);
    installer.wait();
    ASSERT_GT(recorder.states.size(), seen);
    EXPECT_EQ(recorder.states[seen], State::running(0, static_cast<std::int64_t>(400000 - kept), "p 받는 중", false));
    EXPECT_EQ(installer.state(), State::finished());
    EXPECT_EQ(installer.revision(), 3);
    EXPECT_EQ(log()[0]["range"], "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(readFile(data / "models" / "p-folder" / "w.bin"), big);
}

TEST_F(InstallerTest, CancelDuringTheLastDigestStillFinishes) {
    auto c = catalog({pack("p", "model", {{"a.bin", content(1000, 6)}, {"b.bin", content(3'000'000, 7)}})});
    ContentInstaller installer(c, environment());
    Recorder recorder;
    std::atomic<bool> cancelled{false};
    recorder.onState = [&](const State& s) {
        if (s.kind == State::Kind::running && s.checking && s.done == s.total) {
            installer.cancel();
            cancelled = true;
        }
    };
    recorder.attach(installer);
    installer.start(c.packs);
    installer.wait();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(installer.state(), State::finished());
    EXPECT_TRUE(fs::exists(data / "models" / "p-folder" / "b.bin"));
}

TEST_F(InstallerTest, StagedFilesAreTrustedAndNotFetchedAgain) {
    const std::string a = content(2000, 8), b = content(3000, 9);
    auto c = catalog({pack("p", "model", {{"a.bin", a}, {"b.bin", b}})});
    // a.bin already passed its digest in an earlier run.
    fs::create_directories(staging("p"));
    std::ofstream(staging("p") / "a.bin", std::ios::binary) << a;
    ContentInstaller installer(c, environment());
    installer.start(c.packs);
    EXPECT_EQ(installer.state().total, 3000);
    installer.wait();
    EXPECT_EQ(installer.state(), State::finished());
    auto entries = log();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["path"], "/packs/p/b.bin");
}

TEST_F(InstallerTest, ProgressIsThrottledAndMemoryStaysFlat) {
    // A large file in small pieces: about a thousand visible changes at most,
    // plus the changes of phase.
    const std::size_t size = 48 * 1024 * 1024;
    {
        std::ofstream out(served.path() / "big.bin", std::ios::binary);
        std::string block = content(1 << 20, 10);
        for (std::size_t i = 0; i < size / block.size(); ++i) out << block;
    }
    auto digest = sys::Sha256::hashFile(served.path() / "big.bin");
    fs::create_directories(served.path() / "packs" / "p");
    fs::rename(served.path() / "big.bin", served.path() / "packs" / "p" / "big.bin");
    json p = pack("p", "model", {});
    p["files"] = json::array({{{"name", "big.bin"}, {"bytes", size}, {"sha256", *digest}}});
    p["bytes"] = size;
    auto c = catalog({p});

    std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak resident size
    auto peakKiB = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
        return 0L;
    };
    long before = peakKiB();

    ContentInstaller installer(c, environment());
    std::atomic<int> changes{0};
    installer.setObserver([&] { ++changes; });
    installer.start(c.packs);
    installer.wait();
    EXPECT_EQ(installer.state(), State::finished()) << installer.state().message;
    EXPECT_LE(changes.load(), 1000 + 10);
    EXPECT_GE(changes.load(), 20);
    // Nothing is held whole: the growth stays far below the file's size.
    long grown = peakKiB() - before;
    EXPECT_LT(grown, 24 * 1024) << grown << " KiB for a " << size / 1024 << " KiB file";
}

}  // namespace
}  // namespace ovrane::content
