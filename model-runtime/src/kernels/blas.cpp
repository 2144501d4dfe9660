/*
 * Opens OpenBLAS with dlopen on first use and forwards products and thread counts through the two
 * functions it looks up there. The pointers and the error text sit in one static record.
 * ensureLoaded must have returned normally before sgemm or setThreads, which call through the
 * pointers without looking at the error.
 */
#include "blas.h"

#include <cblas.h>
#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace ovrane::runtime::blas {

namespace {

// The header gives the functions' types; the library itself is not linked.
using SgemmFn = decltype(&::cblas_sgemm);
using SetThreadsFn = decltype(&::openblas_set_num_threads);

struct Library {
    SgemmFn sgemm = nullptr;
    SetThreadsFn setThreads = nullptr;
    std::string error;
};

const Library& library() {
    // Concurrent first callers wait for one initialisation. A failure is kept as well, so later
    // ensureLoaded calls throw the same text without another attempt.
    static const Library lib = [] {
        Library l;
        // Never closed: its worker threads live as long as the process.
        void* handle = dlopen(OVRANE_OPENBLAS_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            l.error = std::string("cannot load OpenBLAS (") + (why ? why : OVRANE_OPENBLAS_PATH) + ")";
            return l;
        }
        l.sgemm = reinterpret_cast<SgemmFn>(dlsym(handle, "cblas_sgemm"));
        l.setThreads = reinterpret_cast<SetThreadsFn>(dlsym(handle, "openblas_set_num_threads"));
        if (!l.sgemm || !l.setThreads) l.error = "OpenBLAS at " OVRANE_OPENBLAS_PATH " lacks cblas_sgemm";
        return l;
    }();
    return lib;
}

}  // namespace

void ensureLoaded() {
    if (!library().error.empty()) throw std::runtime_error(library().error);
}

std::mutex& lock() {
    static std::mutex m;
    return m;
}

void sgemm(bool transposeA, bool transposeB, int m, int n, int k, float alpha, const float* a, int lda, const float* b,
           int ldb, float beta, float* c, int ldc) {
    // Row-major order makes lda the distance between stored rows: at least k for a plain A, at
    // least m for a transposed one.
    library().sgemm(CblasRowMajor, transposeA ? CblasTrans : CblasNoTrans, transposeB ? CblasTrans : CblasNoTrans, m, n, k,
                    alpha, a, lda, b, ldb, beta, c, ldc);
}

void setThreads(int threads) { library().setThreads(threads); }

}  // namespace ovrane::runtime::blas
