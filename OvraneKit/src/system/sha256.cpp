/*
 * Computes SHA-256 digests through OpenSSL, piecewise by update and finish or at once for a string
 * or a file. The OpenSSL state sits behind context_, so a moved-from object may only be destroyed
 * or assigned to.
 */
#include "ovrane/kit/system/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace ovrane::sys {

struct Sha256::Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Context() {
        if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
    }
    ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {}
// Defaulted here, where Context is complete, as deleting it requires.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
    if (!bytes.empty()) EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size());
}

Sha256::Digest Sha256::finish() {
    Digest out{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->ctx, out.data(), &length);
    // Starts afresh, so the object can hash another message after finish.
    EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr);
    return out;
}

std::string Sha256::hex(const Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(digest.size() * 2);
    for (auto b : digest) {
        // High half first: 0xaf gives "af".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::string Sha256::hexOf(std::string_view bytes) {
    Sha256 s;
    s.update(bytes);
    return hex(s.finish());
}

// Gives nullopt when stopped and throws Failure when the file cannot be opened or read; a folder
// opens but fails at the read.
std::optional<std::string> Sha256::hashFile(const std::filesystem::path& path, std::stop_token stop) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Failure(std::strerror(errno));
    // Closes the file on every way out, throws included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<char> buffer(fileChunk);
    Sha256 digest;
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Failure(std::strerror(errno));
        }
        if (n == 0) break;
        // Checked once per chunk, so a stop waits for the read in progress.
        if (stop.stop_requested()) return std::nullopt;
        digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    return hex(digest.finish());
}

}  // namespace ovrane::sys
