// Resumable file downloads against the loopback test server, and SHA-256
// against coreutils' sha256sum.
#include "ovrane/kit/system/file_download.h"
#include "ovrane/kit/system/sha256.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <thread>

#include "http_test_server.h"
#include "test_support.h"

namespace ovrane::sys::http {
namespace {

using ovrane::testing::HttpTestServer;
using ovrane::testing::readFile;
using ovrane::testing::ScopedEnv;
using ovrane::testing::TempDir;
using namespace std::chrono_literals;
using nlohmann::json;

std::string content(std::size_t n) { return ovrane::testing::generatedBytes(n, 12345); }

// Gives each test an empty local folder, a served folder holding one 200000-byte file, and a
// server over it. Members are built in the order written and destroyed in reverse, so the served
// folder must come before the server that takes its path.
class FileDownloadTest : public ::testing::Test {
protected:
    // A proxy named in the environment could otherwise receive the loopback requests.
    ScopedEnv noProxy{"http_proxy", std::nullopt};
    TempDir served, local;
    HttpTestServer server{served.path()};
    const std::string data = content(200000);

    void SetUp() override { served.write("p/file.bin", data); }

    // Describes a download of the served file into the part file. The expected size is a parameter
    // because it steers the outcome: too small a value ends as tooLarge, and a larger one can let
    // a range start past the end.
    FileDownload spec(std::int64_t expected = 200000) {
        FileDownload d;
        d.request.url = server.url("/p/file.bin");
        d.request.allowLoopbackHttp = true;
        d.request.headers = {{"User-Agent", "OVRANE"}};
        d.path = local.path() / "file.bin.part";
        d.expected = expected;
        return d;
    }
    std::filesystem::path part() const { return local.path() / "file.bin.part"; }
    // One entry per request since the last reset, in the order the server saw them; range is null
    // when the request had no Range header.
    nlohmann::json log() { return nlohmann::json::parse(server.log()); }
};

TEST_F(FileDownloadTest, FreshResumedAndRestartedDownloads) {
    struct Case {
        const char* name;
        std::optional<std::string> before;  // the part file's content at the start
        const char* mode;                   // the server's fault mode for the file, or ""
        std::optional<std::string> range;   // the Range header the server must see
        // -1 leaves the first report unchecked, 0 asks for less than 70000, and a positive number
        // must match exactly.
        std::int64_t firstProgress;
    } cases[] = {
        {"fresh", std::nullopt, "", std::nullopt, -1},
        {"empty part", std::string(), "", std::nullopt, -1},
        {"resumed", data.substr(0, 70000), "", "bytes=70000-", -1},
        {"200 on a resume", data.substr(0, 70000), "ignorerange", "bytes=70000-", 0},
        {"oversize part", std::string(250000, 'z'), "", std::nullopt, -1},
        // The server holds the rest until the first piece has been reported.
        {"resumed over a trickle", data.substr(0, 190000), "trickle", "bytes=190000-", 190000 + 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset clears the fault and the log of the row before, which the count of one entry below
        // depends on. The part file goes too, since a fresh row must start with none.
        server.reset();
        std::filesystem::remove(part());
        if (c.before) local.write("file.bin.part", *c.before);
        if (*c.mode)
            server.setMode(std::string(R"({"path": "/p/file.bin", "n": 1000, "ms": 1, "gate": true, "mode": ")") +
                           c.mode + "\"}");
        std::vector<std::int64_t> progress;
        DownloadResult r = downloadFile(spec(), [&](std::int64_t w) {
            progress.push_back(w);
            // Only the first report opens the gate. In the trickle row this holds back the second
            // piece, so the first report is exactly 190000 + 1000 = 191000 and not a larger sum of
            // merged pieces.
            if (progress.size() > 1) return;
            // Nothing may throw inside the transfer: an unreachable server fails the test instead.
            try {
                server.openGate();
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        });
        EXPECT_EQ(r.end, DownloadEnd::complete) << r.detail;
        EXPECT_TRUE(r.requested);
        EXPECT_EQ(readFile(part()), data);
        auto entries = log();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0]["range"].is_null() ? std::optional<std::string>() : entries[0]["range"].get<std::string>(),
                  c.range);
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), 200000);
        // A resume reports the offset plus the first piece; a restart falls back.
        if (c.firstProgress == 0) {
            // With ignorerange the server answers the range with 200 and the whole file, so the
            // count starts again from 0. A first report of 70000 or more would mean the body was
            // added to the old bytes.
            EXPECT_LT(progress.front(), 70000);
        } else if (c.firstProgress > 0) {
            EXPECT_EQ(progress.front(), c.firstProgress);
        }
        // This holds even in the restart row: the 70000 old bytes must not be reported before the
        // count falls back.
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    }
}

TEST_F(FileDownloadTest, CompletePartSendsNoRequest) {
    local.write("file.bin.part", data);
    // The part already has the expected length, and a range from 200000 would ask for bytes past
    // the end.
    DownloadResult r = downloadFile(spec(), {});
    EXPECT_EQ(r.end, DownloadEnd::complete);
    EXPECT_FALSE(r.requested);
    EXPECT_TRUE(log().empty());
}

TEST_F(FileDownloadTest, FailuresKeepWhatWasThere) {
    // Each row starts from these 50000 bytes. A cut after 30000 more leaves 80000, and a stall
    // after 1000 more leaves 51000: what arrived is kept for a later resume.
    const std::string before = data.substr(0, 50000);
    struct Case {
        const char* name;
        const char* mode;  // JSON for the file's fault mode, or ""
        std::int64_t expected;
        DownloadEnd end;
        long status;
        std::string after;  // the part file's content at the end
        Breakage breakage = Breakage::none;
    } cases[] = {
        {"404", R"({"path": "/p/file.bin", "mode": "status", "n": 404})", 200000, DownloadEnd::status, 404, before},
        {"500", R"({"path": "/p/file.bin", "mode": "status", "n": 500})", 200000, DownloadEnd::status, 500, before},
        {"cut", R"({"path": "/p/file.bin", "mode": "cut", "n": 30000})", 200000, DownloadEnd::transport, 206,
         data.substr(0, 80000), Breakage::cut},
        {"stall", R"({"path": "/p/file.bin", "mode": "stall", "n": 1000})", 200000, DownloadEnd::transport, 206,
         data.substr(0, 51000), Breakage::timeout},
        // The catalog expects fewer bytes than the server sends: stopped at the
        // first piece that does not fit, never past the expected size.
        {"longer than expected", "", 120000, DownloadEnd::tooLarge, 206, ""},
        {"extra bytes", R"({"path": "/p/file.bin", "mode": "extra", "n": 5000})", 200000, DownloadEnd::tooLarge, 206,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.reset();
        local.write("file.bin.part", before);
        if (*c.mode) server.setMode(c.mode);
        FileDownload d = spec(c.expected);
        // Shortens the wait in the stall row, where the server sends 1000 bytes and then nothing.
        d.request.stallTimeout = 300ms;
        DownloadResult r = downloadFile(d, {});
        EXPECT_EQ(r.end, c.end) << r.detail;
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.breakage, c.breakage);
        std::string after = readFile(part());
        // How many bytes fit before the stop depends on how the pieces arrive, so no exact length
        // is set: the file must be a true prefix within the expected size.
        if (c.end == DownloadEnd::tooLarge) {
            EXPECT_LE(static_cast<std::int64_t>(after.size()), c.expected);
            EXPECT_EQ(after, data.substr(0, after.size()));
        } else {
            EXPECT_EQ(after, c.after);
        }
    }

    // 416: the server's file is shorter than the part already is.
    server.reset();
    // 250000 bytes are fewer than the 300000 expected, so the download resumes, and the range then
    // starts past the end of the 200000-byte file. A 416 must leave the part at its full length.
    local.write("file.bin.part", std::string(data.substr(0, 100)) + std::string(250000 - 100, 'q'));
    DownloadResult r = downloadFile(spec(300000), {});
    EXPECT_EQ(r.end, DownloadEnd::status);
    EXPECT_EQ(r.status, 416);
    EXPECT_EQ(std::filesystem::file_size(part()), 250000u);
}

// A part that starts at another byte than asked is never written: the bytes
// already there stay, the request is made again from the file's length, and
// when the server keeps answering elsewhere, once from 0 without a range.
TEST_F(FileDownloadTest, PartFromAnotherByteIsNeverWritten) {
    const std::string before = data.substr(0, 70000);
    const std::optional<std::string> ranged = "bytes=70000-", whole;
    struct Case {
        const char* name;
        const char* mode;
        std::vector<std::optional<std::string>> ranges;  // as the server saw them
        DownloadEnd end;
    } cases[] = {
        {"shifted once", R"({"mode": "shifted", "n": 5000, "times": 1})", {ranged, ranged}, DownloadEnd::complete},
        {"shifted twice", R"({"mode": "shifted", "n": 5000, "times": 2})", {ranged, ranged, whole},
         DownloadEnd::complete},
        {"a part from 0 to a range", R"({"mode": "wrongstart"})", {ranged, ranged, whole}, DownloadEnd::complete},
        {"always shifted", R"({"mode": "shifted", "n": 5000})", {ranged, ranged, whole}, DownloadEnd::badRange},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.reset();
        local.write("file.bin.part", before);
        json mode = json::parse(c.mode);
        mode["path"] = "/p/file.bin";
        server.setMode(mode.dump());
        std::vector<std::int64_t> progress;
        DownloadResult r = downloadFile(spec(), [&](std::int64_t w) { progress.push_back(w); });
        EXPECT_EQ(r.end, c.end) << r.detail;
        // In the last row even the request from 0 gets a shifted part, and the 70000 old bytes
        // still remain: the file is not emptied before a usable answer is there.
        EXPECT_EQ(readFile(part()), c.end == DownloadEnd::complete ? data : before);
        std::vector<std::optional<std::string>> seen;
        for (const auto& e : log())
            seen.push_back(e["range"].is_null() ? std::nullopt : std::optional(e["range"].get<std::string>()));
        EXPECT_EQ(seen, c.ranges);
        // Resumed from the kept bytes, not from a file emptied by the shifted part.
        if (c.ranges.size() == 2) {
            EXPECT_GT(progress.front(), 70000);
        }
    }
}

TEST_F(FileDownloadTest, CutThenResumeReachesTheEnd) {
    server.setMode(R"({"path": "/p/file.bin", "mode": "cut", "n": 64000})");
    DownloadResult cut = downloadFile(spec(), {});
    EXPECT_EQ(cut.end, DownloadEnd::transport);
    EXPECT_EQ(readFile(part()), data.substr(0, 64000));
    // Clears the fault and the log, so the entry read below is the resume.
    server.reset();
    DownloadResult rest = downloadFile(spec(), {});
    EXPECT_EQ(rest.end, DownloadEnd::complete) << rest.detail;
    EXPECT_EQ(readFile(part()), data);
    EXPECT_EQ(log()[0]["range"], "bytes=64000-");
}

TEST_F(FileDownloadTest, FullDeviceAndUnopenableFile) {
    // /dev/full opens normally but every write to it fails with ENOSPC, so the symlink carries the
    // download as far as the write step.
    std::filesystem::create_symlink("/dev/full", part());
    DownloadResult full = downloadFile(spec(), {});
    EXPECT_EQ(full.end, DownloadEnd::writeFailed);
    EXPECT_NE(full.detail.find("No space"), std::string::npos) << full.detail;
    EXPECT_EQ(full.systemError, ENOSPC);

    FileDownload nowhere = spec();
    nowhere.path = local.path() / "missing-folder" / "x.part";
    DownloadResult none = downloadFile(nowhere, {});
    EXPECT_EQ(none.end, DownloadEnd::cannotOpen);
    // The file is opened before the request is made, so a missing folder costs no traffic.
    EXPECT_FALSE(none.requested);
    EXPECT_EQ(log().size(), 1u);  // only the /dev/full attempt reached the server
}

TEST_F(FileDownloadTest, CancelKeepsTheBytesAndTheNextAttemptResumes) {
    // Pieces of 2000 bytes spread the transfer out, so a stop at 20000, the tenth piece, lands
    // well before the end.
    server.setMode(R"({"path": "/p/file.bin", "mode": "trickle", "n": 2000, "ms": 5})");
    std::stop_source stop;
    DownloadResult r = downloadFile(spec(), [&](std::int64_t w) {
        if (w >= 20000) stop.request_stop();
    }, stop.get_token());
    EXPECT_EQ(r.end, DownloadEnd::cancelled);
    auto kept = readFile(part());
    // More bytes may arrive before the stop takes effect, so 20000 is only a lower bound. The next
    // range must start at the length actually kept.
    EXPECT_GE(kept.size(), 20000u);
    EXPECT_EQ(kept, data.substr(0, kept.size()));
    server.reset();
    DownloadResult rest = downloadFile(spec(), {});
    EXPECT_EQ(rest.end, DownloadEnd::complete);
    EXPECT_EQ(readFile(part()), data);
    EXPECT_EQ(log()[0]["range"], "bytes=" + std::to_string(kept.size()) + "-");
}

TEST_F(FileDownloadTest, NoResumeStartsEmpty) {
    // These bytes are a true beginning of the file, so a resume would give the same content. Only
    // the missing Range header proves that the download started over.
    local.write("file.bin.part", data.substr(0, 1000));
    FileDownload d = spec();
    d.resume = false;
    EXPECT_EQ(downloadFile(d, {}).end, DownloadEnd::complete);
    EXPECT_EQ(readFile(part()), data);
    EXPECT_TRUE(log()[0]["range"].is_null());
}

TEST(Sha256, KnownDigests) {
    struct Case {
        std::string input;
        const char* hex;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"286", "00328ce57bbc14b33bd6695bc8eb32cdf2fb5f3a7d89ec14a42825e15d39df60"},  // leading zero byte
    };
    for (const auto& c : cases) EXPECT_EQ(sys::Sha256::hexOf(c.input), c.hex) << c.input;
    sys::Sha256 pieces;
    pieces.update("a");
    // An empty update must leave the state as it is: the pieces still hash to the digest of abc.
    pieces.update("");
    pieces.update("bc");
    EXPECT_EQ(sys::Sha256::hex(pieces.finish()), cases[1].hex);
    // finish also resets the object, so a second call with no input gives the digest of the empty
    // text.
    EXPECT_EQ(sys::Sha256::hex(pieces.finish()), cases[0].hex);  // starts afresh
}

TEST(Sha256, FilesAgreeWithSha256sum) {
    TempDir dir;
    // Sizes around the read chunk: nothing, one byte, just short of a chunk, exactly one, and two
    // chunks with 3 bytes over.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, sys::Sha256::fileChunk - 1, sys::Sha256::fileChunk,
                             sys::Sha256::fileChunk * 2 + 3}) {
        auto path = dir.write("f" + std::to_string(size), content(size));
        auto reference = ovrane::testing::run({"sha256sum", path.string()});
        ASSERT_EQ(reference.exitCode, 0) << "sha256sum is missing";
        EXPECT_EQ(sys::Sha256::hashFile(path), reference.out.substr(0, 64)) << size;
    }
    EXPECT_THROW(sys::Sha256::hashFile(dir.path() / "absent"), sys::Sha256::Failure);
    EXPECT_THROW(sys::Sha256::hashFile(dir.path()), sys::Sha256::Failure);  // a folder cannot be read
    std::stop_source stop;
    // The stop is requested before the call, so even a one-byte file gives nullopt. A cancelled
    // hash is thus told apart from a failed one, which throws.
    stop.request_stop();
    EXPECT_EQ(sys::Sha256::hashFile(dir.write("g", "x"), stop.get_token()), std::nullopt);
}

}  // namespace
}  // namespace ovrane::sys::http
