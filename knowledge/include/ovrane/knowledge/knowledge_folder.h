// The layout of a knowledge folder, owned here and nowhere else: the names of
// its two files and the database schema the store reads. Whatever writes a
// folder (test fixtures, the kb-builder tool) takes both from this header.
//
// Threads: constants, and a text made once and never destroyed; safe from any
// thread. Nothing here blocks or throws.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ovrane::knowledge {

struct KnowledgeFolder {
    // The database; a folder is a knowledge folder exactly when it exists.
    static constexpr std::string_view databaseFile = "infra.sqlite";
    // The optional float16 matrix (NumPy .npy), one row per chunk.
    static constexpr std::string_view vectorFile = "infra_vectors.f16.npy";

    static std::filesystem::path databasePath(const std::filesystem::path& folder) { return folder / databaseFile; }
    static std::filesystem::path vectorPath(const std::filesystem::path& folder) { return folder / vectorFile; }

    // The tables and full-text indexes the store reads (meta, chunks, fts_text,
    // fts_ident, entities, relations), as SQL that creates them in an empty
    // database. The reader never runs it; it states what a folder must hold.
    static const std::string& schemaSql();
};

}  // namespace ovrane::knowledge
