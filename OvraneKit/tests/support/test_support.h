// Helpers shared by every test executable: running reference programs, private
// temporary folders and scoped environment changes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ovrane::testing {

struct ProcessResult {
    int exitCode = -1;  // -1 when the program could not be started or was killed
    std::string out;
    std::string err;
};

// Runs argv[0] (looked up in PATH when it has no slash) with `input` on
// standard input; stdout and stderr are collected. Extra environment entries
// ("NAME=value") are added to the current environment.
ProcessResult run(const std::vector<std::string>& argv, const std::string& input = {},
                  const std::vector<std::string>& extraEnv = {},
                  const std::optional<std::filesystem::path>& cwd = std::nullopt);

// Runs Debian's python3 with the script text and `input` on stdin; the test
// fails (ADD_FAILURE) when the script exits non-zero.
std::string python(const std::string& script, const std::string& input = {});

// A private temporary folder removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // Writes a file (creating parent folders) and returns its path.
    std::filesystem::path write(const std::string& relative, const std::string& content) const;

private:
    std::filesystem::path path_;
};

// Sets (or unsets, for nullopt) an environment variable until destruction.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A small tmpfs mounted on `at` (created if missing) until destruction, for
// tests of a volume that fills up. Mounting needs root: `skipReason` says why
// there is none, and the test then skips.
class SmallVolume {
public:
    SmallVolume(const std::filesystem::path& at, const std::string& size);
    ~SmallVolume();
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;
    bool mounted() const { return skipReason.empty(); }
    std::string skipReason;

private:
    std::filesystem::path at_;
};

std::string readFile(const std::filesystem::path& p);

// `n` bytes that neither compress nor repeat, the same for the same seed: the
// bodies of served test files.
std::string generatedBytes(std::size_t n, std::uint32_t seed);

// The CPUs the calling thread may run on now, in ascending order.
std::vector<int> allowedCpus();

// Restricts the calling thread to the first `count` CPUs of allowedCpus() (all
// of them when fewer are allowed) until destruction, which restores the mask.
class ScopedAffinity {
public:
    explicit ScopedAffinity(size_t count);
    ~ScopedAffinity();
    ScopedAffinity(const ScopedAffinity&) = delete;
    ScopedAffinity& operator=(const ScopedAffinity&) = delete;

private:
    std::vector<int> saved_;
};

// Built with ThreadSanitizer, where every process start is slow.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool threadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool threadSanitizer = true;
#else
inline constexpr bool threadSanitizer = false;
#endif
#else
inline constexpr bool threadSanitizer = false;
#endif

// How many children the exit tests fork: each one exits mid-run in about half
// of the runs without the fix, so forty never miss it; ThreadSanitizer, which
// looks for races rather than crashes, gets a few.
inline constexpr int exitRuns = threadSanitizer ? 4 : 40;

// Forks `runs` children in turn. Each starts `work` in a loop on a detached
// thread of its own (as a stream's producer runs) and calls std::exit(0) once the
// work has run once, while the thread goes on. Returns how many children did
// not exit with status 0 (a crash, an abort, a sanitizer report), with the
// first such status in `firstStatus`. Call it while the test process has no
// other threads.
int exitsMidRunThatFail(const std::function<void()>& work, int runs, std::string* firstStatus = nullptr);

// The live (not zombie) processes of process group `group`, from /proc.
std::vector<int> liveGroupMembers(int group);
// Whether the group has no live member within `seconds`, looking every 20 ms.
bool groupGoneWithin(int group, double seconds);

}  // namespace ovrane::testing
