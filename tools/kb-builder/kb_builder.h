// Builds knowledge folders for tests, the probe and the benchmarks: the schema
// the readers expect, chunks from SQL text, and a vector file whose rows come
// from a deterministic hash embedder, so vector rankings are predictable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovrane::kbtool {

// Tables and full-text indexes of a knowledge database.
const std::string& schemaSql();

// A unit vector of `dim` floats: every word (a run of ASCII letters and digits,
// lower-cased, or of non-ASCII bytes) adds +1 or -1 at a position chosen by its
// hash. Texts sharing words get high dot products.
std::vector<float> hashEmbed(std::string_view text, size_t dim);

uint16_t floatToHalf(float f);

// A .npy file of a row-major float16 matrix; `major` selects the header form
// (1: two-byte header length, otherwise four).
std::string npyFile(size_t rows, size_t dim, const std::vector<uint16_t>& halves, int major = 1);

// Creates (or replaces) a database file and runs the SQL text in it.
void writeDatabase(const std::filesystem::path& file, const std::string& sql);

struct BuildOptions {
    // Runs before the data (normally the schema).
    std::string preludeSql = schemaSql();
    // Runs after the data and the full-text rebuild (to break a folder on purpose).
    std::string afterSql;
    // Vector dimension; 0 writes no vector file.
    size_t dim = 64;
    // Rows written to the vector file; by default one per chunk.
    std::optional<size_t> vectorRows;
    std::string built = "test";
};

// Writes folder/infra.sqlite from the SQL text (and folder/infra_vectors.f16.npy
// from the chunks' "title text" hash embeddings). Throws std::runtime_error.
void buildFolder(const std::filesystem::path& folder, const std::string& dataSql, const BuildOptions& options = {});

// A large pack of synthetic chunks for benchmarks: words drawn from a fixed
// vocabulary, random unit vectors; deterministic for a seed.
void buildSynthetic(const std::filesystem::path& folder, size_t chunks, size_t dim, uint64_t seed = 1);

}  // namespace ovrane::kbtool
