// SHA-256 over OpenSSL: an incremental digest for bytes as they arrive, and the
// digest of a whole file read in fixed pieces, so files of many gigabytes hash
// in constant memory. Digests are written as 64 lower-case hexadecimal digits.
// Threads: a `Sha256` belongs to one thread at a time; the static functions keep
// no state. hashFile blocks while it reads and throws `Failure`; nothing else
// throws.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "ovrane/kit/text/error.h"

namespace ovrane::sys {

class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    // A file could not be opened or read; the description is the system's text.
    class Failure : public text::Error {
    public:
        using text::Error::Error;
    };

    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(std::string_view bytes);
    // The digest of everything fed so far; the object then starts afresh.
    Digest finish();

    // Two lower-case hexadecimal digits per byte, no separator.
    static std::string hex(const Digest& digest);
    static std::string hexOf(std::string_view bytes);

    // Size of each read of `hashFile`.
    static constexpr std::size_t fileChunk = 8 * 1024 * 1024;
    // The hex digest of the file's content; none when `stop` is triggered
    // (checked between reads). Throws `Failure` when it cannot be opened or read.
    static std::optional<std::string> hashFile(const std::filesystem::path& path, std::stop_token stop = {});

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace ovrane::sys
