/*
 * Builds small knowledge folders in temporary directories, opens them with KnowledgeBase and
 * compares the results with known values. Tests of the open spoil one part of a folder, such as a
 * table, the chunk ids or the vector file, and check whether the open is refused or goes on
 * without that part. Tests of look-ups and scores start from an intact folder and read it through
 * the public calls. The chunk with id n sits at position n - 1 of the code, key and score vectors,
 * and the expected numbers rely on that.
 */
#include "ovrane/knowledge/knowledge_base.h"

#include <gtest/gtest.h>

#include <fstream>

#include "kb_fixture.h"
#include "ovrane/knowledge/knowledge_folder.h"

using ovrane::knowledge::KnowledgeBase;
using ovrane::knowledge::SQLiteDB;
using ovrane::knowledge::testing::buildMini;
using ovrane::knowledge::testing::miniDim;
using ovrane::testing::ScopedEnv;
using ovrane::testing::TempDir;

namespace {

// Turns the outcome of an open into one string, so a table can hold successes and refusals in the
// same column. Only SQLiteDB::Failure is caught; another exception escapes and fails the test that
// called.
std::string openFailure(const std::filesystem::path& folder) {
    try {
        KnowledgeBase kb(folder.string());
    } catch (const SQLiteDB::Failure& e) {
        return e.message();
    }
    return "(opened)";
}

// Options for one spoiled folder: afterSql changes the finished database, a dim of 0 builds no
// vectors, and vectorRows forces a row count that may disagree with the chunks.
ovrane::knowledge::fixtures::BuildOptions options(std::string afterSql, size_t dim = miniDim,
                                     std::optional<size_t> vectorRows = std::nullopt) {
    ovrane::knowledge::fixtures::BuildOptions o;
    o.afterSql = std::move(afterSql);
    o.dim = dim;
    o.vectorRows = vectorRows;
    return o;
}

}  // namespace

TEST(KnowledgeBaseOpen, Failures) {
    TempDir dir;
    // Korean with what to do; the database's words go to the log.
    const std::string fts =
        "지식베이스의 낱말 검색(SQLite FTS5)을 쓸 수 없어요. 지식베이스를 다시 받거나, 그 폴더를 지우고 설정 > 지식베이스에서 "
        "다른 폴더를 골라 주세요.";
    // The three id cases spoil 1...n in different ways. Moving id 1 to 0 leaves 12 rows and a
    // highest id of 12, so comparing the count with the maximum would not notice it; deleting id 3
    // or id 1 leaves 11 rows that still end at 12.
    struct Case {
        const char* name;
        ovrane::knowledge::fixtures::BuildOptions build;
        std::string message;
    } cases[] = {
        {"no-fts-text", options("drop table fts_text"), fts},
        {"no-fts-ident", options("drop table fts_ident"), fts},
        {"gap", options("delete from chunks where id = 3"), "chunk ids are not 1...n"},
        {"starts-at-0", options("update chunks set id = 0 where id = 1"), "chunk ids are not 1...n"},
        {"starts-at-2", options("delete from chunks where id = 1"), "chunk ids are not 1...n"},
        {"chunks-unreadable", options("alter table chunks rename to old_chunks"), "no such table: chunks"},
        {"row-short", options("", miniDim, 11), "infra_vectors.f16.npy has 11 rows for 12 chunks"},
        {"row-long", options("", miniDim, 13), "infra_vectors.f16.npy has 13 rows for 12 chunks"},
    };
    // The case name is also the folder name, so every case gets a database of its own and no
    // damage carries over.
    for (auto& c : cases) EXPECT_EQ(openFailure(buildMini(dir, c.name, c.build)), c.message) << c.name;
    // This folder was never built. The open has to fail and must not leave a new folder or
    // database behind, which the next check confirms.
    EXPECT_EQ(openFailure(dir.path() / "empty"), "unable to open database file");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "empty"));
}

// The compact per-chunk codes hold 256 domains and 65,536 kinds and versions;
// one more fails the open instead of wrapping around.
TEST(KnowledgeBaseOpen, DistinctValuesUpToWhatTheCodesHold) {
    TempDir dir;
    // The domain, kind and version fields are SQL expressions pasted into the select, not plain
    // values: 'd' || i gives d1, d2 and so on, a new value per chunk, while 'k' gives the same
    // value for the whole table.
    struct Case {
        const char* name;
        int chunks;
        const char* domain;
        const char* kind;
        const char* version;
        std::string message;
    } cases[] = {
        {"256-domains", 256, "'d' || i", "'k'", "''", "(opened)"},
        {"257-domains", 257, "'d' || i", "'k'", "''", "knowledge folder has more than 256 domains"},
        {"65536-kinds", 65536, "'d'", "'k' || i", "''", "(opened)"},
        {"65537-kinds", 65537, "'d'", "'k' || i", "''", "knowledge folder has more than 65536 kinds"},
        {"65536-versions", 65536, "'d'", "'k'", "'v' || i", "(opened)"},
        {"65537-versions", 65537, "'d'", "'k'", "'v' || i", "knowledge folder has more than 65536 versions"},
    };
    for (const auto& c : cases) {
        // The recursive select counts i from 1 to the wanted number of chunks. Using i as the id
        // keeps the ids at 1...n, so the open gets past that check and reaches the limit on
        // distinct values.
        const std::string sql = "with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
                                std::to_string(c.chunks) +
                                ") insert into chunks(id, domain, kind, version, key) select i, " + c.domain + ", " +
                                c.kind + ", " + c.version + ", 'key' || i from n";
        ovrane::knowledge::fixtures::BuildOptions build;
        // Without vectors there is no row count to match, and the folders of 65,537 chunks stay
        // cheaper to build.
        build.dim = 0;
        auto folder = dir.path() / c.name;
        ovrane::knowledge::fixtures::buildFolder(folder, sql, build);
        EXPECT_EQ(openFailure(folder), c.message) << c.name;
    }
    // Codes are given in order of first appearance, so chunk 256 with domain d256 gets code 255,
    // the largest a uint8_t holds. A 257th domain would wrap to 0 and be read as d1.
    KnowledgeBase kb((dir.path() / "256-domains").string());
    EXPECT_EQ(kb.domainNames().size(), 256u);
    EXPECT_EQ(kb.domainCode().back(), 255);
    EXPECT_EQ(kb.domainNames().back(), "d256");
}

TEST(KnowledgeBaseOpen, ToleratedDefects) {
    TempDir dir;
    {
        // The build label is optional: a missing meta table and a NULL value both read as an empty
        // string, and a number is read as its digits.
        KnowledgeBase kb(buildMini(dir, "no-meta", options("drop table meta")).string());
        EXPECT_EQ(kb.built(), "");
        EXPECT_EQ(kb.chunkCount(), 12u);
    }
    {
        KnowledgeBase kb(buildMini(dir, "null-built", options("update meta set v = NULL")).string());
        EXPECT_EQ(kb.built(), "");
    }
    {
        KnowledgeBase kb(buildMini(dir, "number-built", options("update meta set v = 20260101")).string());
        EXPECT_EQ(kb.built(), "20260101");
    }
    // Vector files that fail to load leave the folder without vectors.
    const std::string hugeShape = "{'descr': '<f2', 'fortran_order': False, 'shape': (9223372036854775807, 4), }";
    // Lengths are given where the bytes contain NUL, since a plain C string would end there. The
    // truncated header announces 0xf0 = 240 bytes, but only 14 follow the ten-byte prefix. The
    // huge shape asks for (2^63 - 1) * 4 elements, more than 64 bits can count. Its header length
    // goes into one low byte with a zero high byte, so that text must stay under 256 characters.
    const std::pair<const char*, std::string> broken[] = {
        {"bad-magic", ""},
        {"truncated-header", std::string("\x93NUMPY\x01\x00\xf0\x00{'descr': '<f2'", 24)},
        {"overflowing-shape", std::string("\x93NUMPY\x01\x00", 8) + static_cast<char>(hugeShape.size()) +
                                  std::string(1, '\0') + hugeShape},
        {"empty", ""},
    };
    for (const auto& [name, bytes] : broken) {
        auto folder = buildMini(dir, name);
        auto file = folder / "infra_vectors.f16.npy";
        std::string content = bytes;
        // The empty string in the table is not used for this case. The valid file is read back and
        // one byte of its magic changed, so nothing but the magic can be the reason for the
        // refusal.
        if (std::string(name) == "bad-magic") {
            content = ovrane::testing::readFile(file);
            content[5] = 'X';
        }
        // The temporary stream is flushed and closed at the end of this statement, before the
        // knowledge base opens the file.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        KnowledgeBase kb(folder.string());
        EXPECT_FALSE(kb.hasVectors()) << name;
        // The query has the right length, so the missing result comes from the missing vectors and
        // not from a dimension mismatch.
        EXPECT_FALSE(kb.scores(std::vector<float>(miniDim, 1.0f))) << name;
        EXPECT_EQ(kb.chunkCount(), 12u);
    }
    KnowledgeBase plain(buildMini(dir, "no-vectors", options("", 0)).string());
    EXPECT_FALSE(plain.hasVectors());
}

TEST(KnowledgeBaseOpen, ChunkIndex) {
    TempDir dir;
    KnowledgeBase kb(buildMini(dir).string());
    EXPECT_EQ(kb.built(), "test");
    EXPECT_EQ(kb.chunkCount(), 12u);
    EXPECT_EQ(kb.domainNames(), (std::vector<std::string>{"k8s", "eks", "cicd", "awscli", "terraform"}));
    // Each code is an index into the names above, which are listed in order of first appearance.
    // Chunk 4, at position 3, has code 2 and so belongs to cicd.
    EXPECT_EQ(kb.domainCode(), (std::vector<uint8_t>{0, 1, 0, 2, 3, 3, 4, 4, 3, 0, 3, 0}));
    EXPECT_EQ(kb.kindNames(),
              (std::vector<std::string>{"k8s_doc", "eks_doc", "gha_doc", "aws_command", "tf_doc", "aws_example"}));
    EXPECT_EQ(kb.kindCode(), (std::vector<uint16_t>{0, 1, 0, 2, 3, 3, 4, 4, 5, 0, 3, 0}));
    // The empty version is an entry like the others, here with code 1, and does not stand for "no
    // code".
    EXPECT_EQ(kb.versionNames(), (std::vector<std::string>{"1.34", "", "1.33"}));
    EXPECT_EQ(kb.versionCode(), (std::vector<uint16_t>{0, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 0}));
    EXPECT_EQ(kb.keys()[4], "s3 ls");
    EXPECT_EQ(kb.folder(), std::filesystem::canonical(dir.path() / "kb"));
    EXPECT_TRUE(kb.hasVectors());
}

TEST(KnowledgeBaseVectors, ScoresOnlyForTheVectorDimension) {
    TempDir dir;
    KnowledgeBase kb(buildMini(dir).string());
    auto query = ovrane::knowledge::fixtures::hashEmbed("EBS 스냅샷 만들기", miniDim);
    auto scores = kb.scores(query);
    ASSERT_TRUE(scores);
    ASSERT_EQ(scores->size(), kb.chunkCount());
    EXPECT_EQ(std::max_element(scores->begin(), scores->end()) - scores->begin(), 8);  // chunk id 9
    // One value too many makes 33; the resize below then leaves 31, one too few. Both must give no
    // scores instead of reading past the query or ignoring part of it.
    query.push_back(0);
    EXPECT_FALSE(kb.scores(query));
    query.resize(miniDim - 1);
    EXPECT_FALSE(kb.scores(query));
}

// The vector file cut short while the folder is open: the query goes without
// vector ranking (the process lives on), and once the file is whole again the
// next query is scored again.
TEST(KnowledgeBaseVectors, AVectorFileCutShortFailsTheQueryOnly) {
    TempDir dir;
    const auto folder = buildMini(dir);
    const auto vectors = ovrane::knowledge::KnowledgeFolder::vectorPath(folder);
    const std::string whole = ovrane::testing::readFile(vectors);
    KnowledgeBase kb(folder.string());
    const auto query = ovrane::knowledge::fixtures::hashEmbed("EBS 스냅샷 만들기", miniDim);
    const auto before = kb.scores(query);
    ASSERT_TRUE(before);
    // The matrix alone takes 12 rows * 32 values * 2 bytes = 768 bytes, so a file of 200 bytes
    // cuts into it whatever the header's size.
    std::filesystem::resize_file(vectors, 200);
    EXPECT_FALSE(kb.scores(query));
    EXPECT_FALSE(kb.search("EBS 스냅샷 만들기", 3, {}, 150, kb.scores(query)).empty());  // text ranking still works
    {
        // Truncating and rewriting keeps the same inode, so a reader that still holds the file
        // sees the restored bytes; a new file renamed over it would be a different one. The block
        // closes the stream before the next query.
        std::ofstream out(vectors, std::ios::binary | std::ios::trunc);  // in place
        out << whole;
    }
    EXPECT_EQ(kb.scores(query), before);
}

TEST(KnowledgeBaseLookups, ChunksTextsStringsRows) {
    TempDir dir;
    KnowledgeBase kb(buildMini(dir).string());
    // Without a version the chunk with the lowest id wins; naming a version selects among chunks
    // that share kind and key.
    EXPECT_EQ(kb.chunk("k8s_doc", "Deployment")->substr(0, 13), "A Deployment ");
    EXPECT_EQ(kb.chunk("k8s_doc", "Deployment", "1.33")->substr(0, 14), "Deployment of ");
    EXPECT_FALSE(kb.chunk("k8s_doc", "Deployment", ""));  // an empty version is a version too
    EXPECT_EQ(kb.chunk("gha_doc", "actions/checkout", "")->substr(0, 10), "Checks out");
    EXPECT_FALSE(kb.chunk("k8s_doc", "Ingress"));  // NULL text
    EXPECT_FALSE(kb.chunk("k8s_doc", "' or 1=1 --"));

    // Chunks 5 and 11 share this kind and key, and their texts come in id order. The limit is an
    // upper bound, so 5 still gives two.
    auto texts = kb.texts("aws_command", "s3 ls", 5);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_TRUE(texts[0].starts_with("Lists S3 objects"));
    EXPECT_TRUE(texts[1].starts_with("Second part"));
    EXPECT_EQ(kb.texts("aws_command", "s3 ls", 1).size(), 1u);
    EXPECT_TRUE(kb.texts("k8s_doc", "Ingress", 5).empty());

    EXPECT_EQ(kb.strings("select name from entities order by name"),
              (std::vector<std::string>{"Deployment", "s3", "s3 ls"}));
    // Two ids are asked for but one string comes back, because a row whose text is NULL is left
    // out.
    EXPECT_EQ(kb.strings("select text from chunks where id in (?, ?) order by id", {int64_t{11}, int64_t{12}}),
              (std::vector<std::string>{"Second part of the s3 ls page: output columns."}));
    // Only the first column is read, and a real number keeps its decimal part as text.
    EXPECT_EQ(kb.strings("select 1.0, 2"), (std::vector<std::string>{"1.0"}));
    // A statement that cannot run gives an empty list here, while firstRow throws for the same
    // statement. Callers of strings therefore cannot tell an error from no rows.
    EXPECT_TRUE(kb.strings("select nothing from nowhere").empty());
    EXPECT_EQ(kb.strings("select dst from relations where rel='same_as' and src=? union select src from relations "
                         "where rel='same_as' and dst=?",
                         {"s3", "s3"}),
              (std::vector<std::string>{"aws_s3_bucket"}));

    auto row = kb.firstRow("select type, name from entities where type = ? order by name", {"aws_command"});
    ASSERT_TRUE(row);
    EXPECT_EQ(*row, (SQLiteDB::Row{SQLiteDB::Value::makeText("aws_command"), SQLiteDB::Value::makeText("s3 ls")}));
    EXPECT_FALSE(kb.firstRow("select name from entities where type = ?", {"none"}));
    EXPECT_THROW(kb.firstRow("select nothing from nowhere"), SQLiteDB::Failure);
}

TEST(KnowledgeBaseLookups, DottedNamesOfKubernetesChunks) {
    TempDir dir;
    KnowledgeBase kb(buildMini(dir).string());
    auto names = kb.dottedNames();
    // The key is the last part of a dotted name and the set holds the full names ending in it, so
    // "spec.template.spec" is found under "spec".
    const std::map<std::string, std::set<std::string>> expected = {
        {"spec", {"spec.template.spec"}},  {"labels", {"metadata.labels"}},
        {"name", {"spec.nodegroup.name"}}, {"type", {"spec.strategy.type"}},
        {"ports", {"spec.ports"}},  // "spec.ports.targetPort" ends in upper case: the match stops before it
        {"http", {"spec.rules.http"}},
    };
    EXPECT_EQ(*names, expected);  // the cicd chunk's with.fetch-depth is not read
    // This compares the pointers, not the maps: the second call must hand out the very same
    // object.
    EXPECT_EQ(kb.dottedNames(), names);  // cached
}

TEST(KnowledgeBaseFolders, DefaultsAndChecks) {
    TempDir dir;
    ScopedEnv home("HOME", dir.path().string());
    // The expected order is INFRA_DATA, the chat folder under HOME, then the data folder. For the
    // last one OVRANE_DATA_DIR wins over XDG_DATA_HOME, which wins over ~/.local/share. An empty
    // variable counts as unset.
    struct Case {
        std::optional<std::string> infraData, dataDir, xdg;
        std::vector<std::string> expected;
    } cases[] = {
        {"/kb", std::nullopt, std::nullopt,
         {"/kb", dir.path().string() + "/ovrane-chat/data", dir.path().string() + "/.local/share/OVRANE/knowledge"}},
        {"", "/data", "/xdg", {dir.path().string() + "/ovrane-chat/data", "/data/knowledge"}},
        {std::nullopt, "", "/xdg", {dir.path().string() + "/ovrane-chat/data", "/xdg/OVRANE/knowledge"}},
    };
    for (const auto& c : cases) {
        ScopedEnv a("INFRA_DATA", c.infraData), b("OVRANE_DATA_DIR", c.dataDir), x("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(KnowledgeBase::defaultFolders(), c.expected);
    }
    EXPECT_FALSE(KnowledgeBase::isKnowledgeFolder(dir.path().string()));
    auto folder = buildMini(dir);
    EXPECT_TRUE(KnowledgeBase::isKnowledgeFolder(folder.string()));
    EXPECT_TRUE(KnowledgeBase::isKnowledgeFolder(folder.string() + "/"));
    EXPECT_FALSE(KnowledgeBase::isKnowledgeFolder(""));  // checks /infra.sqlite
}

// chunk() and texts() find their rows through the in-memory index of kinds and
// keys; they must give what the plain statements give, for every kind, key and
// version of the fixtures (NULL texts, repeated keys, limits included).
TEST(KnowledgeBaseLookUps, IndexEqualsThePlainStatements) {
    TempDir dir;
    for (const auto& folder : {buildMini(dir), ovrane::knowledge::testing::buildReferences(dir)}) {
        KnowledgeBase kb(folder.string());
        std::vector<std::string> versions = kb.versionNames();
        // A version that no chunk has covers the look-up where kind and key match but the version
        // does not.
        versions.push_back("no such version");
        for (size_t i = 0; i < kb.chunkCount(); ++i) {
            const std::string& kind = kb.kindNames()[kb.kindCode()[i]];
            const std::string& key = kb.keys()[i];
            SCOPED_TRACE(kind + " / " + key);
            auto plain = kb.strings("select text from chunks where kind=? and key=? order by id limit 1", {kind, key});
            // strings drops NULL texts, so its empty result could also mean that no row matched.
            // The first row itself shows which, and keeps plain.at(0) from being evaluated on an
            // empty list.
            auto first = kb.firstRow("select text from chunks where kind=? and key=? order by id", {kind, key});
            bool null = first && (*first)[0].kind() == SQLiteDB::Value::Kind::null;
            // When the first chunk's text is NULL the answer is nothing, even if a later chunk
            // with the same kind and key has text.
            EXPECT_EQ(kb.chunk(kind, key), null ? std::nullopt : std::optional(plain.at(0)));
            for (const auto& version : versions) {
                auto exact = kb.firstRow("select text from chunks where kind=? and key=? and version=? order by id",
                                         {kind, key, version});
                std::optional<std::string> want;
                if (exact && (*exact)[0].kind() != SQLiteDB::Value::Kind::null) want = (*exact)[0].textValue();
                EXPECT_EQ(kb.chunk(kind, key, version), want) << version;
            }
            // SQLite reads a negative limit as no limit, and texts must do the same. The limit
            // also counts rows with NULL text before they are dropped, so limit 1 gives an empty
            // list when the first row is NULL.
            for (int64_t limit : {-1, 0, 1, 2, 5})
                EXPECT_EQ(kb.texts(kind, key, limit),
                          kb.strings("select text from chunks where kind=? and key=? order by id limit ?",
                                     {kind, key, limit}))
                    << limit;
        }
        EXPECT_FALSE(kb.chunk("no kind", "no key"));
        EXPECT_TRUE(kb.texts("no kind", "no key", 3).empty());
    }
}
