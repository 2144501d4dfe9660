/*
 * Builds a knowledge base folder from two matching files: an SQLite database of chunks with
 * full-text indexes, and a NumPy matrix with half-precision vectors. One path takes the caller's
 * SQL and derives the vectors by hashing words of the stored texts; the other draws both chunks
 * and vectors from a seeded generator. Both delete the old database first, insert inside one
 * transaction and fill the full-text indexes just before the commit. The files are tied together
 * only by order: matrix row r belongs to the r-th chunk by ascending id.
 */
#include "kb_builder.h"

#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace ovrane::kbtool {

namespace {

// Owns one connection from construction to destruction and turns SQLite failures into
// std::runtime_error.
class Database {
public:
    explicit Database(const std::filesystem::path& file) {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            // The message belongs to the connection, so it is copied before the close. The close
            // has to happen here because a constructor that throws never reaches its destructor.
            std::string message = db_ ? sqlite3_errmsg(db_) : "open failed";
            sqlite3_close(db_);
            throw std::runtime_error("cannot create " + file.string() + ": " + message);
        }
    }
    ~Database() { sqlite3_close(db_); }
    // Runs every statement in the string in turn and stops at the first that fails; the ones
    // before it have already run.
    void exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::string message = error ? error : "unknown error";
            sqlite3_free(error);
            throw std::runtime_error("SQL failed: " + message);
        }
    }
    sqlite3* handle() { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// Changing either constant moves words to other buckets in hashEmbed, so vectors built before and
// after would no longer be comparable.
uint64_t fnv1a(std::string_view s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Upper case letters are not accepted, so callers fold them first. Bytes from 0x80 up are parts of
// multi-byte UTF-8 characters and count as word bytes.
bool isWordByte(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c >= 0x80; }

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A small deterministic generator for the synthetic pack.
struct SplitMix {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // The shift keeps 24 bits, which a float holds exactly, giving [0, 1) and then [-1, 1): a draw
    // of 2^23 becomes 0.5 and ends as 0.
    float unit() { return static_cast<float>(next() >> 40) / static_cast<float>(1ull << 24) * 2.0f - 1.0f; }
};

// Quotes a value as an SQL literal by doubling each single quote: it's becomes 'it''s'.
std::string sqlText(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

void normalise(std::vector<float>& v) {
    double norm = 0;
    for (float x : v) norm += static_cast<double>(x) * x;
    // An all-zero vector stays zero instead of being divided by zero; {3, 4} becomes {0.6, 0.8}.
    if (norm > 0)
        for (float& x : v) x = static_cast<float>(x / std::sqrt(norm));
}

}  // namespace

// Both full-text tables take their content from chunks, so inserting a chunk does not index it; a
// 'rebuild' command must follow. The extra token characters keep an identifier such as
// bucket.spec.w12 one token in fts_ident.
const std::string& schemaSql() {
    static const std::string sql = R"(
create table meta(k text primary key, v text);
create table chunks(id integer primary key, domain text not null, kind text not null, version text not null default '',
                    key text not null, title text, text text, source text, idents text);
create virtual table fts_text using fts5(title, text, content='chunks', content_rowid='id');
create virtual table fts_ident using fts5(key, idents, content='chunks', content_rowid='id',
                                          tokenize="unicode61 tokenchars '_.-/:'");
create table entities(type text, name text, data text, domain text, version text);
create table relations(src text, dst text, rel text);
)";
    return sql;
}

// Sums one signed unit per word into a bucket chosen by the word's hash, then scales to length 1.
// Repeated words add up, and different words in one bucket may cancel. Text without words gives a
// zero vector.
std::vector<float> hashEmbed(std::string_view text, size_t dim) {
    std::vector<float> v(dim, 0.0f);
    // Without this return, the modulo in flush would divide by zero.
    if (dim == 0) return v;
    std::string word;
    auto flush = [&] {
        if (word.empty()) return;
        uint64_t h = fnv1a(word);
        v[h % dim] += (h >> 63) ? -1.0f : 1.0f;
        word.clear();
    };
    for (unsigned char c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        // A word also ends where ASCII meets non-ASCII, so "S3버킷" gives "s3" and "버킷".
        if (isWordByte(c) && (word.empty() || (c >= 0x80) == (static_cast<unsigned char>(word.back()) >= 0x80)))
            word += static_cast<char>(c);
        else {
            flush();
            // The byte that ended the last word may itself start the next one.
            if (isWordByte(c)) word += static_cast<char>(c);
        }
    }
    flush();
    normalise(v);
    return v;
}

uint16_t floatToHalf(float f) {
    _Float16 h = static_cast<_Float16>(f);
    uint16_t bits;
    std::memcpy(&bits, &h, sizeof bits);
    return bits;
}

// Expects rows * dim values in row order and does not check the count. For 3 rows of 4 in major
// version 1, the 59-byte dictionary gets 58 blanks and a line end: 10 + 118 = 128 bytes before the
// data.
std::string npyFile(size_t rows, size_t dim, const std::vector<uint16_t>& halves, int major) {
    std::string header = "{'descr': '<f2', 'fortran_order': False, 'shape': (" + std::to_string(rows) + ", " +
                         std::to_string(dim) + "), }";
    // NumPy pads the header with blanks and a line end to a multiple of 64 bytes.
    size_t prefix = major == 1 ? 10 : 12;
    while ((prefix + header.size() + 1) % 64 != 0) header += ' ';
    header += '\n';
    std::string out("\x93NUMPY", 6);
    out += static_cast<char>(major);
    out += '\0';
    size_t length = header.size();
    // The length is little-endian, two bytes in major version 1 and four otherwise.
    for (size_t i = 0; i < (major == 1 ? 2u : 4u); ++i) out += static_cast<char>((length >> (8 * i)) & 0xff);
    out += header;
    for (uint16_t h : halves) {
        // Writing the low byte first matches '<f2' whatever the host's byte order.
        out += static_cast<char>(h & 0xff);
        out += static_cast<char>(h >> 8);
    }
    return out;
}

void writeDatabase(const std::filesystem::path& file, const std::string& sql) {
    std::filesystem::remove(file);
    Database db(file);
    db.exec(sql);
}

void buildFolder(const std::filesystem::path& folder, const std::string& dataSql, const BuildOptions& options) {
    std::filesystem::create_directories(folder);
    auto dbPath = folder / "infra.sqlite";
    std::filesystem::remove(dbPath);
    // Removed even when dim is 0, so no matrix from an earlier build stays beside the new
    // database.
    std::filesystem::remove(folder / "infra_vectors.f16.npy");
    Database db(dbPath);
    db.exec("begin");
    db.exec(options.preludeSql);
    db.exec(dataSql);
    db.exec("insert or replace into meta(k, v) values('built', " + sqlText(options.built) + ")");
    // Must come after the data SQL, since it indexes the chunks present at this moment.
    db.exec("insert into fts_text(fts_text) values('rebuild'); insert into fts_ident(fts_ident) values('rebuild');");
    db.exec("commit");
    if (options.dim > 0) {
        std::vector<std::string> texts;
        sqlite3_stmt* st = nullptr;
        // The order by fixes which matrix row each chunk gets; coalesce keeps a null title or text
        // from making the whole string null.
        sqlite3_prepare_v2(db.handle(), "select coalesce(title, '') || ' ' || coalesce(text, '') from chunks order by id",
                           -1, &st, nullptr);
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 0);
            texts.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
        }
        sqlite3_finalize(st);
        // A given row count may differ from the number of chunks: with 2 chunks and 3 rows, the
        // last row embeds "padding row 2"; with 1 row, the second chunk gets none.
        size_t rows = options.vectorRows.value_or(texts.size());
        std::vector<uint16_t> halves;
        halves.reserve(rows * options.dim);
        for (size_t r = 0; r < rows; ++r) {
            auto v = hashEmbed(r < texts.size() ? texts[r] : "padding row " + std::to_string(r), options.dim);
            for (float x : v) halves.push_back(floatToHalf(x));
        }
        writeFile(folder / "infra_vectors.f16.npy", npyFile(rows, options.dim, halves));
    }
    // Runs after the commit and the matrix, so chunks it changes keep their old vectors.
    if (!options.afterSql.empty()) db.exec(options.afterSql);
}

void buildSynthetic(const std::filesystem::path& folder, size_t chunks, size_t dim, uint64_t seed) {
    static const char* const topics[] = {"bucket", "instance", "policy", "role", "snapshot", "cluster", "deployment",
                                         "service", "ingress", "volume", "secret", "lambda", "queue", "topic",
                                         "table", "stream", "certificate", "domain", "vpc", "subnet"};
    static const char* const domains[] = {"awscli", "terraform", "k8s", "eks", "cicd"};
    static const char* const kinds[] = {"aws_command", "aws_example", "tf_doc", "k8s_doc", "gha_doc", "docker_doc"};
    // Every value comes from this one sequence, so adding or reordering a draw changes all that
    // follow, vectors included.
    SplitMix rng{seed};
    // Filler words w0 ... w4999 give the texts a realistic vocabulary size.
    auto word = [&] {
        std::string w = std::to_string(rng.next() % 5000);
        w.insert(w.begin(), 'w');
        return w;
    };

    std::filesystem::create_directories(folder);
    auto dbPath = folder / "infra.sqlite";
    std::filesystem::remove(dbPath);
    Database db(dbPath);
    db.exec("pragma journal_mode=off; pragma synchronous=off; begin");
    db.exec(schemaSql());
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db.handle(),
                       "insert into chunks(id, domain, kind, version, key, title, text, source, idents) "
                       "values(?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       -1, &st, nullptr);
    // Ids start at 1 without gaps, so chunk i has matrix row i - 1.
    for (size_t i = 1; i <= chunks; ++i) {
        std::string topic = topics[rng.next() % std::size(topics)];
        std::string domain = domains[rng.next() % std::size(domains)];
        std::string kind = kinds[rng.next() % std::size(kinds)];
        std::string version = rng.next() % 4 == 0 ? "1.34" : "";
        std::string key = domain + "_" + topic + "_" + std::to_string(i);
        std::string title = topic + " " + word() + " " + word();
        std::string body;
        // Words 0, 12, 24, 36 and 48 are the topic, so each body names it five times among 55
        // fillers.
        for (int w = 0; w < 60; ++w) body += (w % 12 == 0 ? topic : word()) + " ";
        std::string idents = key + " " + topic + ".spec." + word() + " --" + topic + "-name";
        std::string source = "synthetic/" + std::to_string(i);
        sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(i));
        int p = 2;
        // The list follows the insert's column order, filling parameters 2 to 9.
        for (const std::string* s : {&domain, &kind, &version, &key, &title, &body, &source, &idents})
            sqlite3_bind_text(st, p++, s->c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db.handle()));
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    db.exec("insert into meta(k, v) values('built', 'synthetic')");
    db.exec("insert into fts_text(fts_text) values('rebuild'); insert into fts_ident(fts_ident) values('rebuild');");
    db.exec("commit");

    std::vector<uint16_t> halves;
    halves.reserve(chunks * dim);
    std::vector<float> v(dim);
    for (size_t r = 0; r < chunks; ++r) {
        // These vectors are random directions, unrelated to the chunk texts.
        for (float& x : v) x = rng.unit();
        normalise(v);
        for (float x : v) halves.push_back(floatToHalf(x));
    }
    writeFile(folder / "infra_vectors.f16.npy", npyFile(chunks, dim, halves));
}

}  // namespace ovrane::kbtool
