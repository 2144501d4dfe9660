// The prepare page's presenter: the row texts from small folders and table
// services, and the model pre-load over a counting host double whose load the
// test holds, fails, cancels or lets through.
#include "firstrun/prepare_presenter.h"

#include <QtCore/QLocale>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

#include "ovrane/kit/answer/verify_tools.h"
#include "ovrane/kit/text/error.h"
#include "test_support.h"

namespace ovrane::app {
namespace {

using LoadState = PreparePresenter::LoadState;
namespace fs = std::filesystem;

}  // namespace

// Failures name the state instead of printing its bytes.
void PrintTo(const PreparePresenter::LoadState& state, std::ostream* out) {
    static constexpr const char* names[] = {"loading", "loaded", "failed", "idle"};
    *out << names[int(state.kind)];
    if (state.kind == LoadState::Kind::loaded) *out << "(" << state.seconds << " s)";
    if (!state.message.empty()) *out << "(\"" << state.message << "\")";
}

namespace {

// A model host that counts its loads. Each load reports the scripted lines,
// then waits until the test lets it end (or its stop token fires), then ends
// as scripted.
struct HostDouble {
    enum class End { succeed, failWith, failPlain, cancelled };
    std::mutex mutex;
    std::condition_variable_any changed;
    int loads = 0;
    int finished = 0;
    bool open = false;
    bool sawStop = false;
    std::vector<std::string> lines;
    End end = End::succeed;
    std::string description;
    std::string lateLine;  // reported after a stop, to show it is dropped

    void let() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    void load(const std::function<void(std::string)>& progress, std::stop_token stop) {
        std::vector<std::string> script;
        {
            std::lock_guard lock(mutex);
            ++loads;
            script = lines;
        }
        for (const auto& line : script) progress(line);
        std::unique_lock lock(mutex);
        changed.wait(lock, stop, [this] { return open; });
        if (stop.stop_requested()) {
            sawStop = true;
            lock.unlock();
            if (!lateLine.empty()) progress(lateLine);
            throw PrepareServices::Cancelled{};
        }
        open = false;
        switch (end) {
            case End::succeed: return;
            case End::failWith: throw text::Error(description);
            case End::failPlain: throw std::runtime_error("safetensors header too large");
            case End::cancelled: throw PrepareServices::Cancelled{};
        }
    }
    int loadCount() {
        std::lock_guard lock(mutex);
        return loads;
    }
};

struct Fixture {
    std::map<std::string, std::string> models;     // setting -> resolved folder ("" = the default)
    std::map<std::string, std::string> knowledge;  // likewise
    std::map<std::string, OpenKnowledgeBase> open;
    std::optional<std::string> path = "/usr/bin";
    std::set<std::string> tools;
    std::vector<std::optional<std::string>> searchPaths;  // what the lookups were given
    std::vector<double> clock{10.0, 12.4};
    std::size_t tick = 0;
    // Readings after the first (the load's end, on the run's thread) take
    // this long: widens any gap between the load's return and its result.
    std::chrono::milliseconds lateClockDelay{0};
    std::shared_ptr<HostDouble> host = std::make_shared<HostDouble>();
    bool downloads = true;  // the catalog offers every kind
    bool light = false;     // the memory rule's choice

    PrepareServices services() {
        PrepareServices s;
        s.offer = [this](std::string_view kind) {
            return PrepareServices::Offer{downloads, kind == "model"
                                                         ? "/home/ada/.local/share/OVRANE/models/gemma-4-e4b-it-4bit"
                                                         : "/home/ada/.local/share/OVRANE/knowledge"};
        };
        s.lightTier = [this] { return light; };
        auto lookup = [](const std::map<std::string, std::string>& table) {
            return [&table](const std::string& setting) -> std::optional<std::string> {
                auto it = table.find(setting);
                if (it == table.end()) return std::nullopt;
                return it->second;
            };
        };
        s.resolveModelFolder = lookup(models);
        s.resolveKnowledgeFolder = lookup(knowledge);
        s.openKnowledge = [this](const std::string& folder) -> std::optional<OpenKnowledgeBase> {
            auto it = open.find(folder);
            if (it == open.end()) return std::nullopt;
            return it->second;
        };
        s.loadModel = [host = host](const std::string&, const std::function<void(std::string)>& progress,
                                    std::stop_token stop) { host->load(progress, stop); };
        s.modelFinished = [host = host] {
            std::lock_guard lock(host->mutex);
            ++host->finished;
        };
        s.environment = [this](std::string_view name) -> std::optional<std::string> {
            return name == "PATH" ? path : std::nullopt;
        };
        s.findTool = [this](std::string_view name, const std::optional<std::string>& searchPath) -> std::optional<std::string> {
            searchPaths.push_back(searchPath);
            if (!tools.count(std::string(name))) return std::nullopt;
            return "/usr/bin/" + std::string(name);
        };
        s.homeDirectory = [] { return std::string("/home/ada"); };
        s.clock = [this] {
            const std::size_t at = tick++;
            if (at > 0) std::this_thread::sleep_for(lateClockDelay);
            return clock[std::min(at, clock.size() - 1)];
        };
        return s;
    }
};

bool settle(const std::function<bool()>& done) { return QTest::qWaitFor(done, 5000); }

TEST(PrepareLoadState, EqualOnlyForTheSameCaseAndPayload) {
    EXPECT_EQ(LoadState::idle(), LoadState::idle());
    EXPECT_EQ(LoadState::loading("a"), LoadState::loading("a"));
    EXPECT_NE(LoadState::loading("a"), LoadState::loading("b"));
    EXPECT_NE(LoadState::loading("a"), LoadState::failed("a"));
    EXPECT_EQ(LoadState::loaded(2.4), LoadState::loaded(2.4));
    EXPECT_NE(LoadState::loaded(2.4), LoadState::loaded(2.4000001));
    EXPECT_NE(LoadState::loaded(0), LoadState::idle());
}

TEST(PrepareRows, ModelNameSizeAndLine) {
    ovrane::testing::TempDir dir;
    const fs::path root = dir.path();
    // Weights: two counted files, one partial download, one in capitals, a
    // folder with the ending, a link into a cache.
    const fs::path w = root / "MODELS/Gemma-E4B/w";
    auto sized = [&](const fs::path& file, std::uintmax_t bytes) {
        dir.write(fs::relative(file, root).string(), "");
        fs::resize_file(file, bytes);
    };
    sized(w / "a.safetensors", 300'000);
    sized(w / "b.safetensors", 500'000);
    sized(w / "c.safetensors.part", 100'000);
    sized(w / "D.SAFETENSORS", 200'000);
    dir.write("MODELS/Gemma-E4B/w/config.json", "{}");
    fs::create_directories(w / "sub.safetensors");
    sized(root / "cache/blob", 2'000'000);
    fs::create_symlink(root / "cache/blob", w / "linked.safetensors");
    fs::create_symlink(root / "cache/gone", w / "dangling.safetensors");
    dir.write("big/model.safetensors", std::string(123'456, 'z'));
    dir.write("partial/model.safetensors.part", "abc");
    dir.write("empty/model.safetensors", "");

    struct Case {
        std::string setting;
        std::optional<std::string> folder;
        std::string name;
        std::string size;
    };
    const std::string e4b = (root / "MODELS/Gemma-E4B/w").string();
    const Case cases[] = {
        {"", std::nullopt, "Gemma 4 26B-A4B (4bit)", ""},  // no model anywhere
        {"e4b", e4b, "Gemma 4 E4B (4bit)", "2.8 MB"},     // capitals in a parent folder's name
        {"big", (root / "big").string(), "Gemma 4 26B-A4B (4bit)", "123 KB"},
        {"partial", (root / "partial").string(), "Gemma 4 26B-A4B (4bit)", ""},
        {"empty", (root / "empty").string(), "Gemma 4 26B-A4B (4bit)", ""},
        {"gone", (root / "gone").string(), "Gemma 4 26B-A4B (4bit)", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        Fixture f;
        if (c.folder) f.models[c.setting] = *c.folder;
        PreparePresenter p(f.services());
        p.setModelFolder(QString::fromStdString(c.setting));
        EXPECT_EQ(p.modelName(), c.name);
        EXPECT_EQ(p.property("weightSize").toString().toStdString(), c.size);
        EXPECT_EQ(p.modelLine(), c.folder ? PreparePresenter::loadingLine : PreparePresenter::noModelLine);
        EXPECT_FALSE(p.property("modelProgress").toBool());
    }
    // 0.3 + 0.5 + 2 MB: the ".part", the capitals, the folder and the dead link are not weights.
    EXPECT_EQ(PreparePresenter::weightSize(e4b), "2.8 MB");
}

// Without a pack to download, the rows point only to the settings and to the
// folders the program looks in; without a folder, the name is that of the
// model this computer's size would use.
TEST(PrepareRows, NothingToDownloadPointsToTheSettingsOnly) {
    struct Case {
        bool downloads, light;
        const char* name;
        std::string modelLine, knowledgeLine;
    };
    const Case cases[] = {
        {true, false, "Gemma 4 26B-A4B (4bit)", std::string(PreparePresenter::noModelLine),
         std::string(PreparePresenter::noKnowledgeLine)},
        {true, true, "Gemma 4 E4B (4bit)", std::string(PreparePresenter::noModelLine),
         std::string(PreparePresenter::noKnowledgeLine)},
        {false, true, "Gemma 4 E4B (4bit)",
         "이 컴퓨터에 아직 모델이 없어요. 설정 > 모델에서 config.json과 .safetensors가 있는 폴더를 골라 주세요. 그 "
         "폴더를 ~/.local/share/OVRANE/models/gemma-4-e4b-it-4bit에 두어도 돼요. 그전까지는 미리보기 답만 보여 드려요.",
         "아직 지식베이스가 없어서 출처 없이 답해요. 설정 > 지식베이스에서 infra.sqlite가 있는 폴더를 골라 주세요. 그 "
         "폴더를 ~/.local/share/OVRANE/knowledge에 두어도 돼요."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.downloads << c.light);
        Fixture f;
        f.downloads = c.downloads;
        f.light = c.light;
        PreparePresenter p(f.services());
        EXPECT_EQ(p.modelName(), c.name);
        EXPECT_EQ(p.modelLine(), c.modelLine);
        EXPECT_EQ(p.knowledgeDetail(), c.knowledgeLine);
        EXPECT_EQ(c.downloads, p.modelLine().find("위에서") != std::string::npos);
    }
    // A folder decides the name, whatever the memory rule chose.
    Fixture f;
    f.light = true;
    f.models[""] = "/d/models/gemma-4-26b-a4b-it-4bit";
    EXPECT_EQ(PreparePresenter(f.services()).modelName(), "Gemma 4 26B-A4B (4bit)");
}

TEST(PrepareRows, LoadedLineRoundsLikePrintf) {
    const std::pair<double, const char*> cases[] = {{2.4, "2"}, {0, "0"}, {0.49, "0"}, {2.5, "2"}, {3.5, "4"},
                                                    {59.6, "60"}, {125.0, "125"}};
    for (auto [seconds, shown] : cases)
        EXPECT_EQ(PreparePresenter::loadedLine(seconds),
                  std::string("모델을 불러왔어요 · ") + shown + "초. 한동안 질문이 없으면 메모리를 비워 둬요.")
            << seconds;
}

TEST(PrepareRows, KnowledgeDetail) {
    const QLocale before;
    struct Case {
        const char* locale;
        std::optional<std::string> folder;
        std::optional<OpenKnowledgeBase> open;
        std::string detail;
    };
    const Case cases[] = {
        {"ko_KR", std::nullopt, std::nullopt, std::string(PreparePresenter::noKnowledgeLine)},
        {"ko_KR", "/home/ada/kb", OpenKnowledgeBase{"2026-05-01", 1234},
         "2026-05-01에 만든 자료 1,234건에서 출처를 찾아요."},
        {"ko_KR", "/home/ada/kb", OpenKnowledgeBase{"빌드 7 (β)", 999}, "빌드 7 (β)에 만든 자료 999건에서 출처를 찾아요."},
        {"ko_KR", "/home/ada/kb", OpenKnowledgeBase{"x", 1234567}, "x에 만든 자료 1,234,567건에서 출처를 찾아요."},
        {"de_DE", "/home/ada/kb", OpenKnowledgeBase{"x", 1234}, "x에 만든 자료 1.234건에서 출처를 찾아요."},
        // Not open yet: the path, with the home folder shown as "~".
        {"ko_KR", "/home/ada/kb", std::nullopt, "공식 문서 · 스키마에서 출처를 찾아요. (~/kb)"},
        {"ko_KR", "/home/ada", std::nullopt, "공식 문서 · 스키마에서 출처를 찾아요. (~)"},
        {"ko_KR", "/home/adam/kb", std::nullopt, "공식 문서 · 스키마에서 출처를 찾아요. (/home/adam/kb)"},
        {"ko_KR", "/srv/kb", std::nullopt, "공식 문서 · 스키마에서 출처를 찾아요. (/srv/kb)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail);
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        Fixture f;
        if (c.folder) f.knowledge[""] = *c.folder;
        if (c.open) f.open[*c.folder] = *c.open;
        PreparePresenter p(f.services());
        EXPECT_EQ(p.knowledgeDetail(), c.detail);
    }
    QLocale::setDefault(before);

    const std::tuple<std::string, std::string, std::string> homes[] = {
        {"/home/ada/", "/home/ada/x", "~/x"}, {"/", "/etc", "/etc"}, {"", "/etc", "/etc"}, {"/home/ada", "/home/ada/", "~/"}};
    for (const auto& [home, path, shown] : homes) EXPECT_EQ(PreparePresenter::abbreviateHome(path, home), shown) << home;
}

TEST(PrepareRows, ToolsDetail) {
    const auto& all = VerifyTools::all();
    {
        Fixture f;
        f.tools = {all.begin(), all.end()};
        PreparePresenter p(f.services());
        EXPECT_EQ(p.toolsDetail(), "8개 모두 쓸 수 있어요. 답의 코드를 검사하고, 틀리면 한 번 고쳐요.");
    }
    {
        Fixture f;
        f.tools = {"helm", "gh"};
        PreparePresenter p(f.services());
        EXPECT_EQ(p.toolsDetail(), "8개 중 2개를 쓸 수 있어요. 없는 도구: terraform, kubeconform, aws, actionlint, "
                                   "hadolint, docker. 그 코드는 \"검증 못 함\"으로 보여요.");
        for (const auto& given : f.searchPaths) EXPECT_EQ(given, std::optional<std::string>("/usr/bin"));
    }
    {
        // PATH unset: the lookup gets no search path (it then tries only its own folders).
        Fixture f;
        f.path = std::nullopt;
        PreparePresenter p(f.services());
        EXPECT_EQ(p.toolsDetail(), "8개 중 0개를 쓸 수 있어요. 없는 도구: terraform, kubeconform, helm, aws, actionlint, "
                                   "hadolint, docker, gh. 그 코드는 \"검증 못 함\"으로 보여요.");
        ASSERT_EQ(f.searchPaths.size(), 8u);
        for (const auto& given : f.searchPaths) EXPECT_EQ(given, std::nullopt);
    }
    {
        // The application's own lookup, over a PATH of eight runnable stand-ins.
        ovrane::testing::TempDir dir;
        for (const auto& tool : all) {
            const auto file = dir.write("bin/" + tool, "#!/bin/sh\n");
            ::chmod(file.c_str(), 0755);
        }
        ovrane::testing::ScopedEnv path("PATH", (dir.path() / "bin").string());
        PrepareServices s = PrepareServices::system(nullptr);
        PreparePresenter p(s);
        EXPECT_EQ(p.toolsDetail(), "8개 모두 쓸 수 있어요. 답의 코드를 검사하고, 틀리면 한 번 고쳐요.");
    }
}

// The pre-load's path through its states, kept as the page would see them.
class Recorder {
public:
    explicit Recorder(PreparePresenter& p) : p_(p) {
        states_.push_back(p.loading());
        QObject::connect(&p, &PreparePresenter::textsChanged, [this] {
            if (!(states_.back() == p_.loading())) states_.push_back(p_.loading());
        });
    }
    const std::vector<LoadState>& states() const { return states_; }

private:
    PreparePresenter& p_;
    std::vector<LoadState> states_;
};

constexpr std::string_view waiting = "영상 작업이 모델을 쓰고 있어서 끝나기를 기다리고 있어요";

TEST(PreparePreload, WaitingThenLoadingThenLoaded) {
    Fixture f;
    f.models[""] = "/models/gemma";
    f.host->lines = {std::string(waiting), std::string(PreparePresenter::loadingLine)};
    PreparePresenter p(f.services());
    Recorder r(p);
    p.preloadModel();
    // The lock is busy: the waiting line shows with the progress bar.
    ASSERT_TRUE(settle([&] { return r.states().size() >= 3; }));
    EXPECT_TRUE(p.property("modelProgress").toBool());
    EXPECT_EQ(p.property("loadKind").toString(), QStringLiteral("loading"));
    f.host->let();
    ASSERT_TRUE(settle([&] { return !p.preloadRunning(); }));
    const std::vector<LoadState> expected{LoadState::idle(), LoadState::loading(std::string(PreparePresenter::loadingLine)),
                                          LoadState::loading(std::string(waiting)),
                                          LoadState::loading(std::string(PreparePresenter::loadingLine)),
                                          LoadState::loaded(12.4 - 10.0)};
    EXPECT_EQ(r.states(), expected);
    EXPECT_EQ(p.modelLine(), "모델을 불러왔어요 · 2초. 한동안 질문이 없으면 메모리를 비워 둬요.");
    EXPECT_FALSE(p.property("modelProgress").toBool());
    EXPECT_EQ(f.host->finished, 1);

    // A new pack (revision change) after a load: nothing is loaded again.
    p.setContentRevision(1);
    p.setContentRevision(2);
    QTest::qWait(50);
    EXPECT_EQ(f.host->loadCount(), 1);
    EXPECT_EQ(p.loading(), LoadState::loaded(12.4 - 10.0));
}

TEST(PreparePreload, NoModelFolderStartsNothing) {
    Fixture f;
    PreparePresenter p(f.services());
    p.preloadModel();
    p.setContentRevision(3);
    QTest::qWait(50);
    EXPECT_EQ(f.host->loadCount(), 0);
    EXPECT_EQ(p.loading(), LoadState::idle());
    EXPECT_EQ(p.modelLine(), PreparePresenter::noModelLine);
}

TEST(PreparePreload, Failures) {
    struct Case {
        HostDouble::End end;
        std::string description;
        LoadState expected;
    };
    const std::string lockText = "영상 작업이 길어져서 지금은 답할 수 없어요. 잠시 뒤에 다시 시도해 주세요.";
    const Case cases[] = {
        {HostDouble::End::failWith, lockText, LoadState::failed(lockText)},
        {HostDouble::End::failWith, "", LoadState::failed(std::string(PreparePresenter::failedLine))},
        {HostDouble::End::failPlain, "", LoadState::failed(std::string(PreparePresenter::failedLine))},
        // The host stopped the load itself (an unload): back to idle, no failure.
        {HostDouble::End::cancelled, "", LoadState::idle()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        Fixture f;
        f.models[""] = "/models/gemma";
        f.host->end = c.end;
        f.host->description = c.description;
        f.host->open = true;
        PreparePresenter p(f.services());
        p.preloadModel();
        ASSERT_TRUE(settle([&] { return !p.preloadRunning(); }));
        EXPECT_EQ(p.loading(), c.expected);
        EXPECT_EQ(f.host->finished, 0);
        EXPECT_EQ(p.modelLine(), c.expected.kind == LoadState::Kind::idle ? std::string(PreparePresenter::loadingLine)
                                                                          : c.expected.message);
        // A failed load is tried again when a pack arrives.
        if (c.expected.kind == LoadState::Kind::failed) {
            f.host->end = HostDouble::End::succeed;
            f.host->let();
            p.setContentRevision(1);
            ASSERT_TRUE(settle([&] { return !p.preloadRunning(); }));
            EXPECT_EQ(p.loading().kind, LoadState::Kind::loaded);
            EXPECT_EQ(f.host->loadCount(), 2);
        }
    }
}

TEST(PreparePreload, CancelGoesBackToIdleAndDropsTheRunsLateLines) {
    Fixture f;
    f.models[""] = "/models/gemma";
    f.host->lines = {std::string(waiting)};
    f.host->lateLine = "늦게 온 줄";
    PreparePresenter p(f.services());
    Recorder r(p);
    p.preloadModel();
    ASSERT_TRUE(settle([&] { return p.loading() == LoadState::loading(std::string(waiting)); }));
    p.cancelPreload();
    EXPECT_EQ(p.loading(), LoadState::idle());
    EXPECT_EQ(p.modelLine(), PreparePresenter::loadingLine);
    ASSERT_TRUE(settle([&] {
        std::lock_guard lock(f.host->mutex);
        return f.host->sawStop;
    }));
    QTest::qWait(50);
    EXPECT_EQ(p.loading(), LoadState::idle());
    EXPECT_EQ(r.states().back(), LoadState::idle());
    EXPECT_EQ(f.host->finished, 0);
}

TEST(PreparePreload, RevisionChangeDuringALoadRestartsIt) {
    Fixture f;
    f.models[""] = "/models/gemma";
    f.host->lateLine = "늦게 온 줄";
    f.clock = {1.0, 5.0, 7.0};
    PreparePresenter p(f.services());
    // The revision the page is made with starts nothing by itself.
    p.setContentRevision(7);
    QTest::qWait(20);
    EXPECT_EQ(f.host->loadCount(), 0);
    p.preloadModel();
    ASSERT_TRUE(settle([&] { return f.host->loadCount() == 1; }));
    p.setContentRevision(8);
    // The first run is stopped and a second load begins; the two need not
    // come in that order (the stop reaches the first run's thread on its own
    // time), but both come.
    ASSERT_TRUE(settle([&] { return f.host->loadCount() == 2; }));
    EXPECT_TRUE(settle([&] {
        std::lock_guard lock(f.host->mutex);
        return f.host->sawStop;
    }));
    EXPECT_EQ(p.loading(), LoadState::loading(std::string(PreparePresenter::loadingLine)));
    f.host->let();
    ASSERT_TRUE(settle([&] { return !p.preloadRunning(); }));
    // Timed from the second start.
    EXPECT_EQ(p.loading(), LoadState::loaded(7.0 - 5.0));
    EXPECT_EQ(f.host->finished, 1);
}

TEST(PreparePreload, ARestartOnceTheModelIsInDoesNotLoadAgain) {
    Fixture f;
    f.models[""] = "/models/gemma";
    f.host->open = true;
    f.lateClockDelay = std::chrono::milliseconds(50);
    PreparePresenter p(f.services());
    p.preloadModel();
    // The host has been told the use is over, so the model is in; the page's
    // main thread has not heard of it yet (no events are processed here).
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard lock(f.host->mutex);
            if (f.host->finished == 1) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string line = PreparePresenter::loadedLine(12.4 - 10.0);
    p.setContentRevision(1);
    EXPECT_EQ(p.modelLine(), line);
    EXPECT_EQ(p.property("loadKind").toString(), QStringLiteral("loaded"));
    EXPECT_FALSE(p.preloadRunning());
    QTest::qWait(100);
    EXPECT_EQ(f.host->loadCount(), 1);
    // The same seconds once the run's own news arrives.
    EXPECT_EQ(p.modelLine(), line);
    EXPECT_EQ(p.loading(), LoadState::loaded(12.4 - 10.0));
}

TEST(PreparePreload, APresenterThatGoesAwayStopsItsLoad) {
    Fixture f;
    f.models[""] = "/models/gemma";
    f.host->lateLine = "늦게 온 줄";
    {
        PreparePresenter p(f.services());
        p.preloadModel();
        ASSERT_TRUE(settle([&] { return f.host->loadCount() == 1; }));
    }
    ASSERT_TRUE(settle([&] {
        std::lock_guard lock(f.host->mutex);
        return f.host->sawStop;
    }));
    QTest::qWait(20);  // the late line's post finds no presenter
}

}  // namespace
}  // namespace ovrane::app
