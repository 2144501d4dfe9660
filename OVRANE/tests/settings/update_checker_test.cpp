// The update checker: version rules, the note's format, a whole check against
// the loopback server, and which addresses reach the browser.
#include "settings/update_checker.h"

#include "settings/settings_presenter.h"

#include "http_test_server.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace ovrane::app {
namespace {

using Kind = UpdateChecker::State::Kind;

// Builds the settings a checker starts from. By default `open` is empty and loopback http stays
// refused, so a test that talks to the local server has to pass `true` for the last argument.
// Fields not assigned here, such as `host`, keep their defaults.
UpdateChecker::Setup setupOf(std::string noteUrl, std::string current,
                             std::function<void(const std::string&)> open = {}, bool loopback = false) {
    UpdateChecker::Setup setup;
    setup.noteUrl = std::move(noteUrl);
    setup.currentVersion = std::move(current);
    setup.open = std::move(open);
    setup.allowLoopbackHttp = loopback;
    return setup;
}

// For hand-off tests, where the address is what varies. The version is filler, and the size and
// notes stay unset.
UpdateChecker::Note noteOf(std::string url) {
    UpdateChecker::Note note;
    note.version = "2.0";
    note.url = std::move(url);
    return note;
}

TEST(UpdateVersion, PartsAndOrder) {
    struct Parts {
        const char* version;
        std::vector<std::int64_t> numbers;
        std::optional<std::string> suffix;
    };
    // The first dash after the leading ones splits numbers from suffix, so "2.0-rc-1" keeps "rc-1"
    // whole and the empty suffix of "1.2-" counts as none. Empty parts are dropped: "--1..2."
    // gives 1, 2. A part that is not a number, or is too large for 64 bits, becomes 0 instead of
    // vanishing, so "1.x.3" stays three parts long. One leading plus is accepted ("+3" is 3), two
    // are not ("++4" is 0).
    for (const auto& [version, numbers, suffix] : std::vector<Parts>{
             {"1.4.2", {1, 4, 2}, std::nullopt},
             {"1.4.2-beta.3", {1, 4, 2}, "beta.3"},
             {"2.0-rc-1", {2, 0}, "rc-1"},
             {"1.2-", {1, 2}, std::nullopt},
             {"1.x.3", {1, 0, 3}, std::nullopt},
             {"--1..2.", {1, 2}, std::nullopt},
             {"+3.++4.99999999999999999999", {3, 0, 0}, std::nullopt},
             {"+3.-4", {3}, "4"},
             {"", {}, std::nullopt},
             {"---", {}, std::nullopt},
         }) {
        auto [n, s] = UpdateChecker::versionParts(version);
        EXPECT_EQ(n, numbers) << version;
        EXPECT_EQ(s, suffix) << version;
    }
    struct Case {
        const char* remote;
        const char* current;
        bool newer;
    };
    // Numbers compare by value, so 1.10.0 beats 1.9.9, and missing parts count as 0, which makes
    // 1.2 equal to 1.2.0. With equal numbers a version without a suffix beats one with a suffix,
    // and two suffixes compare with their digit runs read as numbers: beta.10 is after beta.9.
    // Equal versions, two empty ones included, are not newer.
    for (const auto& [remote, current, newer] : std::vector<Case>{
             {"1.10.0", "1.9.9", true},
             {"1.2", "1.2.0", false},
             {"1.2.1", "1.2", true},
             {"1.3.0", "1.3.0-rc1", true},
             {"1.3.0-rc1", "1.3.0", false},
             {"1.3.0-beta.10", "1.3.0-beta.9", true},
             {"1.3.0-beta.9", "1.3.0-beta.10", false},
             {"1.3.0-beta", "1.3.0-beta", false},
             {"1.0.0", "0", true},
             {"0", "0", false},
             {"", "", false},
             {"1.0", "2.0", false},
         })
        EXPECT_EQ(UpdateChecker::isNewer(remote, current), newer) << remote << " vs " << current;
}

// The strings differ in the last of 200,000 digits, so the compare has to walk the whole run, and
// the value fits no integer type. No time limit is asserted; a quadratic compare would show as a
// slow test.
TEST(UpdateVersion, NumericCompareIsLinearOnLongRuns) {
    std::string a(200'000, '7'), b = a;
    b.back() = '8';
    EXPECT_LT(UpdateChecker::numericCompare(a, b), 0);
    // Leading zeros carry no weight: "0010" is ten and beats 9, and "b01" equals "b1". The sign of
    // the result is what callers may rely on.
    EXPECT_GT(UpdateChecker::numericCompare("0010", "9"), 0);
    EXPECT_EQ(UpdateChecker::numericCompare("b01", "b1"), 0);
}

TEST(UpdateNote, Decoding) {
    // Unknown keys such as "extra" are ignored, so a later note format can add fields without
    // breaking older programs.
    auto full = UpdateChecker::decodeNote(R"({"version":"2.0","url":"https://x/a","bytes":12,"notes":"n","extra":[1]})");
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, (UpdateChecker::Note{"2.0", "https://x/a", 12, "n"}));
    // An explicit null in an optional field reads the same as a missing one.
    auto nulls = UpdateChecker::decodeNote(R"({"version":"2.0","url":"u","bytes":null,"notes":null})");
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->bytes);
    EXPECT_FALSE(nulls->notes);
    // A wrong type in an optional field rejects the whole note instead of dropping that field. The
    // size has to be an integer that fits: 1.5 is refused, and so is 18446744073709551615, which
    // is 2^64 - 1 and beyond a signed 64-bit value.
    for (const char* bad : {R"({"version":"2.0","url":"u","bytes":"12"})", R"({"version":"2.0"})",
                            R"({"version":2,"url":"u"})", R"({"version":"2","url":"u","notes":3})",
                            R"({"version":"2","url":"u","bytes":1.5})",
                            R"({"version":"2","url":"u","bytes":18446744073709551615})", R"([{"version":"2"}])",
                            "not json", ""})
        EXPECT_FALSE(UpdateChecker::decodeNote(bad)) << bad;
}

TEST(UpdateHandOff, OnlyHttpsOnTheExactHost) {
    struct Case {
        const char* url;
        bool opened;
    };
    for (const auto& [url, opened] : std::vector<Case>{
             {"https://download.invalid/desktop/OVRANE-2.0.AppImage", true},
             {"https://download.invalid:8443/x?y=1", true},
             {"HTTPS://DOWNLOAD.INVALID/x", true},
             {"http://download.invalid/x", false},
             {"https://example.com/x", false},
             {"https://cdn.download.invalid/x", false},
             {"https://download.invalid.evil.com/x", false},
             {"https://evil.com@download.invalid.x/", false},
             {"https://download.invalid@evil.com/", false},
             {"ftp://download.invalid/x", false},
             {"//download.invalid/x", false},
             {"https:///x", false},
             {"https://down load.invalid/x", false},
             {"not a url", false},
             {"", false},
         }) {
        // A fresh list and checker for each address keep the cases apart. The list is read right
        // after the call, so the hand-off has to happen inside `openDownload`, without an event
        // loop.
        std::vector<std::string> seen;
        UpdateChecker checker(setupOf(std::string(UpdateChecker::noteUrl), "1.0",
                                      [&](const std::string& u) { seen.push_back(u); }));
        checker.openDownload(noteOf(url));
        EXPECT_EQ(seen.size(), opened ? 1u : 0u) << url;
    }
}

class UpdateCheck : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a usable folder.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Replaces any earlier note. The temporary stream closes at the end of its statement, so the
    // file is complete before a check can request it.
    void writeNote(const std::string& body) {
        std::filesystem::create_directories(root() / "desktop/linux-x86_64");
        std::ofstream(root() / "desktop/linux-x86_64/latest.json", std::ios::binary) << body;
    }
    std::filesystem::path root() const { return dir.path().toStdString(); }

    // A checker of version `current` that reads the note from the loopback server.
    std::unique_ptr<UpdateChecker> checker(const std::string& current) {
        // The callback records addresses in the fixture instead of starting a browser. It captures
        // `this`, so the checker must not outlive the fixture.
        return std::make_unique<UpdateChecker>(setupOf(server.url("/desktop/linux-x86_64/latest.json"), current,
                                                       [this](const std::string& u) { opened.push_back(u); }, true));
    }
    // Runs one check to its outcome. It expects the checking state right after `check()`, so it
    // does not suit a checker that fails at once for want of a server.
    UpdateChecker::State run(UpdateChecker& c) {
        QSignalSpy spy(&c, &UpdateChecker::stateChanged);
        c.check();
        EXPECT_EQ(c.state().kind, Kind::checking);
        // `wait` runs the event loop that delivers the reply. The state is read again after each
        // signal, and after 30 seconds without one the loop ends still in checking, which the
        // caller's expectation then reports.
        while (c.state().kind == Kind::checking && spy.wait(30'000)) {
        }
        return c.state();
    }

    // Declared before the server, which serves this folder: the folder exists first and is removed
    // after the server is gone.
    QTemporaryDir dir;
    testing::HttpTestServer server{dir.path().toStdString()};
    std::vector<std::string> opened;
};

TEST_F(UpdateCheck, UpToDateAndNewer) {
    writeNote(R"({"version":"1.2.0","url":"https://download.invalid/d/OVRANE-1.2.0","bytes":1200000000})");
    auto same = checker("1.2");
    auto state = run(*same);
    EXPECT_EQ(state.kind, Kind::upToDate);
    // The text is the running version as the checker was given it, "1.2", not the note's "1.2.0".
    EXPECT_EQ(state.text, "1.2");
    EXPECT_EQ(same->rowNote(), QStringLiteral("최신 버전(1.2)이에요."));

    auto old = checker("1.1.9");
    state = run(*old);
    ASSERT_EQ(state.kind, Kind::available);
    EXPECT_EQ(state.note.version, "1.2.0");
    EXPECT_EQ(state.note.bytes, 1'200'000'000);
    EXPECT_EQ(old->buttonTitle(), QStringLiteral("1.2.0 받기"));
    const QString after = QStringLiteral(
        ". 받기를 누르면 브라우저에서 deb 패키지를 받아요. 열어서 OVRANE을 설치하면 바뀌어요. 받은 모델과 "
        "지식베이스는 그대로 써요.");
    // Sizes are shown in decimal units: 1,200,000,000 bytes is 1.2 GB.
    EXPECT_EQ(old->rowNote(), QStringLiteral("새 버전 1.2.0이 있어요 · 1.2 GB") + after);
    old->openAvailable();
    EXPECT_EQ(opened, std::vector<std::string>{"https://download.invalid/d/OVRANE-1.2.0"});

    // Without a size the " · " part is left out.
    writeNote(R"({"version":"1.3.0-rc.2","url":"https://download.invalid/d/x","bytes":null,"notes":null})");
    // The same checker can check again from an available state. The numbers decide before the
    // suffix does, so 1.3.0-rc.2 is newer than 1.1.9.
    state = run(*old);
    ASSERT_EQ(state.kind, Kind::available);
    EXPECT_EQ(old->rowNote(), QStringLiteral("새 버전 1.3.0-rc.2이 있어요") + after);

    // The request carried the one header the application sets.
    auto log = server.log();
    EXPECT_NE(log.find("\"ua\": \"OVRANE\""), std::string::npos) << log;
    EXPECT_EQ(log.find("\"cache\""), std::string::npos) << log;
}

TEST_F(UpdateCheck, Failures) {
    // The version is newer, but the size is a string, so decoding fails. An unreadable note gets
    // the same text as a failed transfer.
    writeNote(R"({"version":"9.0","url":"https://download.invalid/x","bytes":"big"})");
    auto c = checker("1.0");
    auto state = run(*c);
    EXPECT_EQ(state.kind, Kind::failed);
    EXPECT_EQ(state.text, UpdateChecker::transportFailure);
    EXPECT_EQ(c->buttonTitle(), QStringLiteral("업데이트 확인"));

    for (int status : {304, 404, 500}) {
        // A valid, newer note is in place each round, so the status alone explains the failure.
        // 304 counts as a failure too.
        writeNote(R"({"version":"9.0","url":"https://download.invalid/x"})");
        server.setMode(R"({"path":"/desktop/linux-x86_64/latest.json","mode":"status","n":)" +
                       std::to_string(status) + "}");
        state = run(*c);
        EXPECT_EQ(state.kind, Kind::failed) << status;
        EXPECT_EQ(state.text, UpdateChecker::statusFailure) << status;
        server.reset();
    }
    // However large the body of another status, it is the status that fails the check.
    server.setMode(R"({"path":"/desktop/linux-x86_64/latest.json","mode":"status","n":500,"size":)" +
                   std::to_string(8 * UpdateChecker::maxNoteBytes) + "}");
    // An oversized body would give the transport text, so the status text here shows that the
    // status takes precedence.
    state = run(*c);
    EXPECT_EQ(state.kind, Kind::failed);
    EXPECT_EQ(state.text, UpdateChecker::statusFailure);
    server.reset();

    // A body far larger than any note is cut off, not read into memory.
    writeNote(R"({"version":"9.0","url":"https://download.invalid/x","notes":")" +
              std::string(UpdateChecker::maxNoteBytes, 'a') + "\"}");
    // The notes text alone fills the limit and the JSON around it goes over. The note is otherwise
    // well formed and newer, so its size is what fails it.
    state = run(*c);
    EXPECT_EQ(state.kind, Kind::failed);
    EXPECT_EQ(state.text, UpdateChecker::transportFailure);
}

// The program's version comes from the build's project version, as main sets
// it: the settings window shows it, and a note of that same version is not an
// update.
TEST_F(UpdateCheck, ProgramVersionFromTheBuild) {
    std::ifstream lists(std::string(OVRANE_SOURCE_DIR) + "/CMakeLists.txt");
    std::stringstream text;
    text << lists.rdbuf();
    std::smatch match;
    // Has to be a named string: the match holds iterators into it, and `match[1]` is read
    // afterwards.
    const std::string source = text.str();
    ASSERT_TRUE(std::regex_search(source, match, std::regex(R"(project\(OVRANE VERSION ([0-9.]+))")));
    const std::string version = match[1];
    ASSERT_EQ(std::string(OVRANE_VERSION), version);

    // The application version is global to the process, so it is put back at the end for the tests
    // that follow.
    const QString before = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QStringLiteral(OVRANE_VERSION));
    EXPECT_EQ(SettingsPresenter().versionLine().toStdString(), "버전 " + version);
    EXPECT_EQ(UpdateChecker::currentVersion(), version);

    writeNote(R"({"version":")" + version + R"(","url":"https://download.invalid/d/x"})");
    auto same = checker(UpdateChecker::currentVersion());
    const auto state = run(*same);
    EXPECT_EQ(state.kind, Kind::upToDate);
    EXPECT_EQ(state.text, version);
    QCoreApplication::setApplicationVersion(before);
}

TEST_F(UpdateCheck, OneRequestAtATimeAndHttpsOnlyInTheProduct) {
    writeNote(R"({"version":"1.0","url":"https://download.invalid/x"})");
    server.setMode(R"({"path":"/desktop/linux-x86_64/latest.json","mode":"trickle","n":4,"ms":50})");
    auto c = checker("1.0");
    // Attached before the first `check()`, because the change to checking is signalled during that
    // call.
    QSignalSpy spy(c.get(), &UpdateChecker::stateChanged);
    c->check();
    // Comes while the first check is still running and has to be ignored: no second request and no
    // extra signal.
    c->check();
    while (c->state().kind == Kind::checking && spy.wait(30'000)) {
    }
    EXPECT_EQ(c->state().kind, Kind::upToDate);
    EXPECT_EQ(spy.count(), 2);  // checking, then the outcome
    auto log = server.log();
    std::size_t requests = 0;
    for (auto at = log.find("latest.json"); at != std::string::npos; at = log.find("latest.json", at + 1)) ++requests;
    EXPECT_EQ(requests, 1u) << log;

    // Without the test switch a plain-http note address is refused before anything is sent.
    server.reset();
    // The reset above also empties the log, so the "[]" below speaks for this checker alone. It
    // still passes through checking before it fails, as `run` expects.
    UpdateChecker product(setupOf(server.url("/desktop/linux-x86_64/latest.json"), "1.0"));
    auto state = run(product);
    EXPECT_EQ(state.kind, Kind::failed);
    EXPECT_EQ(server.log(), "[]");
}

TEST(UpdateChecker, ProductAddressAndStartState) {
    auto& shared = UpdateChecker::shared();
    // The shared instance lives as long as the process, so this holds as long as no earlier test
    // has started a check on it.
    EXPECT_EQ(shared.state().kind, Kind::idle);
    EXPECT_EQ(std::string(UpdateChecker::noteUrl),
              "https://" + std::string(UpdateChecker::downloadHost) + "/desktop/linux-x86_64/latest.json");
    // A build that names a download server asks it, and says so before a check.
    const auto setup = UpdateChecker::productSetup("updates.example");
    // The note address and the download host both derive from the one server name.
    EXPECT_EQ(setup.noteUrl, "https://updates.example/desktop/linux-x86_64/latest.json");
    EXPECT_EQ(setup.host, "updates.example");
    UpdateChecker offered(setup);
    EXPECT_EQ(offered.rowNote(),
              QStringLiteral("누를 때만 회사 다운로드 서버에서 최신 버전 번호를 읽어요. 이 컴퓨터의 정보는 보내지 않아요."));
}

// Without a download server (this project's builds so far) a check cannot
// succeed: the row says updates are not offered yet instead of blaming the
// user's connection, before and after a check, and nothing is sent.
TEST(UpdateChecker, WithoutAServerUpdatesAreNotOffered) {
    const QString notOffered =
        QStringLiteral("이 버전에는 아직 업데이트를 제공하지 않아요. 새 버전이 나오면 새 deb 패키지를 설치해 주세요.");
    EXPECT_EQ(UpdateChecker::shared().rowNote(), notOffered);
    UpdateChecker checker(UpdateChecker::productSetup(""));
    EXPECT_EQ(checker.rowNote(), notOffered);
    // Attached before `check()`, since the outcome is signalled inside that call and no event loop
    // runs afterwards.
    QSignalSpy spy(&checker, &UpdateChecker::stateChanged);
    checker.check();
    EXPECT_EQ(checker.state().kind, Kind::failed);
    EXPECT_EQ(checker.rowNote(), notOffered);
    EXPECT_EQ(checker.buttonLabel(), QStringLiteral("업데이트 확인"));
    EXPECT_EQ(spy.count(), 1);  // straight to the outcome, no checking state
}

}  // namespace
}  // namespace ovrane::app
