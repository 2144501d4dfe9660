// Shell::commands against bash on a corpus of snippets like those in answers:
// the checked programs are stubbed as functions that record their arguments,
// and the vectors bash hands them must be the vectors the reader extracts.
#include "ovrane/verify/shell.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

namespace ovrane::verify {
namespace {

namespace fs = std::filesystem;
using Vector = std::vector<std::string>;

const std::set<std::string> checkedPrograms = {"aws", "kubectl", "helm", "gh", "docker"};

fs::path corpusDir() { return fs::path(OVRANE_TEST_DATA) / "shell" / "corpus"; }

std::vector<fs::path> corpus() {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(corpusDir()))
        if (e.path().extension() == ".sh") files.push_back(e.path());
    std::ranges::sort(files);
    return files;
}

// Each stub writes one record file: the words it was called with, each ended by NUL.
// Every snippet runs in a subshell of one bash, in its own empty folder.
std::string driverScript(const std::vector<fs::path>& files, const fs::path& root) {
    std::string s = "record() { printf '%s\\0' \"$@\" > \"$(mktemp \"$REC/r.XXXXXX\")\"; }\n";
    for (const auto& program : checkedPrograms) s += program + "() { record " + program + " \"$@\"; }\n";
    s += "jq() { cat >/dev/null; }\n";
    for (size_t i = 0; i < files.size(); ++i) {
        auto dir = root / std::to_string(i);
        fs::create_directories(dir / "rec");
        fs::create_directories(dir / "work");
        s += "( REC='" + (dir / "rec").string() + "'; cd '" + (dir / "work").string() + "' && . '" +
             files[i].string() + "' ) </dev/null >/dev/null 2>&1\n";
    }
    return s;
}

std::vector<Vector> recorded(const fs::path& dir) {
    std::vector<Vector> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string data = testing::readFile(e.path());
        Vector words;
        size_t start = 0;
        for (size_t nul = data.find('\0'); nul != std::string::npos; nul = data.find('\0', start)) {
            words.push_back(data.substr(start, nul - start));
            start = nul + 1;
        }
        out.push_back(std::move(words));
    }
    return out;
}

// A word with the placeholder stands for any word that has something, maybe
// nothing, in each place of the placeholder: bash knows values the reader cannot.
bool wordMatches(const std::string& ours, const std::string& theirs) {
    const std::string p(Shell::placeholder);
    size_t hole = ours.find(p);
    if (hole == std::string::npos) return ours == theirs;
    std::string_view prefix = std::string_view(ours).substr(0, hole);
    if (!std::string_view(theirs).starts_with(prefix)) return false;
    std::string rest = ours.substr(hole + p.size());
    for (size_t from = prefix.size(); from <= theirs.size(); ++from)
        if (wordMatches(rest, theirs.substr(from))) return true;
    return false;
}

// Known, intended difference: the reader joins the lines of a quote that spans
// lines with one space after stripping each line, where bash keeps the line feed.
std::string joinedLines(const std::string& word) {
    std::string out;
    for (size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '\n') {
            out.push_back(word[i]);
            continue;
        }
        while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
        while (i + 1 < word.size() && (word[i + 1] == ' ' || word[i + 1] == '\t')) ++i;
        out.push_back(' ');
    }
    return out;
}

bool vectorMatches(const Vector& ours, const Vector& theirs) {
    return ours.size() == theirs.size() &&
           std::ranges::equal(ours, theirs, [](const std::string& a, const std::string& b) {
               return wordMatches(a, joinedLines(b));
           });
}

TEST(ShellCommandsVsBash, Corpus) {
    auto files = corpus();
    ASSERT_GE(files.size(), 30u);
    testing::TempDir root;
    auto result = testing::run({"bash", "--noprofile", "--norc", "-s"}, driverScript(files, root.path()));
    ASSERT_EQ(result.exitCode, 0) << result.err;

    size_t compared = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].filename().string());
        std::vector<Vector> ours;
        for (auto& v : Shell::commands(testing::readFile(files[i])))
            if (checkedPrograms.contains(v[0])) ours.push_back(std::move(v));
        auto theirs = recorded(root.path() / std::to_string(i) / "rec");
        EXPECT_FALSE(theirs.empty());
        // Bash runs pipelines in parallel and substitutions first: compare as multisets,
        // exact vectors before those with placeholders.
        std::ranges::stable_partition(ours, [](const Vector& v) {
            return std::ranges::none_of(v, [](const std::string& w) { return w.find(Shell::placeholder) != std::string::npos; });
        });
        for (const auto& v : ours) {
            auto hit = std::ranges::find_if(theirs, [&](const Vector& t) { return vectorMatches(v, t); });
            if (hit == theirs.end()) {
                ADD_FAILURE() << "not run by bash: " << ::testing::PrintToString(v);
            } else {
                theirs.erase(hit);
                ++compared;
            }
        }
        for (const auto& t : theirs) ADD_FAILURE() << "missed: " << ::testing::PrintToString(t);
    }
    EXPECT_GT(compared, 80u);
}

TEST(ShellCommandsVsBash, CorpusIsCleanShell) {
    std::vector<std::string> argv = {"shellcheck", "--shell=bash"};
    for (const auto& f : corpus()) argv.push_back(f.string());
    auto result = testing::run(argv);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
}

}  // namespace
}  // namespace ovrane::verify
