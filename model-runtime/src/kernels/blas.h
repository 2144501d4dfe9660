// The runtime's door to OpenBLAS (Debian's pthreads build), opened on first
// use rather than with the program: the library starts its worker threads as
// soon as it is loaded, and threads that exist before the application has
// blocked its termination signals would receive the signals the application
// waits for on a signalfd, ending it. Loaded from a thread that has the
// application's signal mask, the workers inherit that mask.
//
// Callers hold lock() around every product: OpenBLAS is entered by one thread
// at a time (its own workers share out each product).
#pragma once

#include <mutex>

namespace ovrane::runtime::blas {

// Loads the library once; throws std::runtime_error with the loader's message
// when it cannot be loaded.
void ensureLoaded();

// The process-wide lock around OpenBLAS.
std::mutex& lock();

// Row-major C = alpha · op(A) · op(B) + beta · C, as cblas_sgemm; call with lock() held.
void sgemm(bool transposeA, bool transposeB, int m, int n, int k, float alpha, const float* a, int lda, const float* b,
           int ldb, float beta, float* c, int ldc);

// OpenBLAS's thread count for the next products; call with lock() held.
void setThreads(int threads);

}  // namespace ovrane::runtime::blas
