#include "ovrane/knowledge/sqlite_db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "ovrane/kit/text/py_text.h"
#include "ovrane/kit/text/text.h"

namespace ovrane::knowledge {

std::optional<int64_t> SQLiteDB::Value::intValue() const {
    switch (kind()) {
        case Kind::integer: return std::get<int64_t>(value_);
        case Kind::real: {
            double d = std::trunc(std::get<double>(value_));
            // Not finite or outside 64 bits: no integer (the cast would be undefined).
            if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
            return static_cast<int64_t>(d);
        }
        case Kind::text: {
            const std::string& s = std::get<std::string>(value_);
            const char* first = s.data();
            const char* last = s.data() + s.size();
            bool negative = false;
            if (first != last && (*first == '+' || *first == '-')) negative = *first++ == '-';
            if (first == last) return std::nullopt;
            for (const char* p = first; p != last; ++p)
                if (*p < '0' || *p > '9') return std::nullopt;
            // Read the magnitude as unsigned so that the most negative value fits.
            uint64_t magnitude = 0;
            auto [end, ec] = std::from_chars(first, last, magnitude);
            if (ec != std::errc() || end != last) return std::nullopt;
            if (negative) {
                if (magnitude > uint64_t{1} << 63) return std::nullopt;
                return static_cast<int64_t>(0 - magnitude);
            }
            if (magnitude > uint64_t{INT64_MAX}) return std::nullopt;
            return static_cast<int64_t>(magnitude);
        }
        case Kind::null: return std::nullopt;
    }
    return std::nullopt;
}

std::string SQLiteDB::Value::textValue() const {
    switch (kind()) {
        case Kind::integer: return std::to_string(std::get<int64_t>(value_));
        case Kind::real: {
            // Python's float repr.
            return text::pyFloatRepr(std::get<double>(value_));
        }
        case Kind::text: return std::get<std::string>(value_);
        case Kind::null: return {};
    }
    return {};
}

namespace {

// False when the path names something other than a regular file (a FIFO, a
// device, a folder), which SQLite would block on or misread. The probe opens
// without blocking; a path that cannot be opened is left to SQLite's own message.
bool openableAsFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return true;
    struct stat st {};
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
}

}  // namespace

SQLiteDB::SQLiteDB(const std::string& path) {
    if (!openableAsFile(path)) throw Failure(sqlite3_errstr(SQLITE_CANTOPEN));
    sqlite3* handle = nullptr;
    // SQLite builds with URI names on (Debian's does) read a name that begins with
    // "file:" as a URI; a relative path of that form names a file in this folder.
    const std::string name = path.starts_with("file:") ? "./" + path : path;
    int rc = sqlite3_open_v2(name.c_str(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = handle ? sqlite3_errmsg(handle) : "open failed";
        if (handle) sqlite3_close(handle);
        throw Failure(text::toValidUtf8(message));
    }
    db_ = handle;
}

SQLiteDB::~SQLiteDB() {
    if (db_) sqlite3_close(db_);
}

namespace {

// Finalizes the statement on every way out of forEach.
struct Statement {
    sqlite3_stmt* stmt = nullptr;
    ~Statement() {
        if (stmt) sqlite3_finalize(stmt);
    }
};

}  // namespace

void SQLiteDB::forEach(const std::string& sql, const std::vector<Arg>& args, const RowHandler& body) {
    std::lock_guard guard(lock_);
    Statement st;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st.stmt, nullptr) != SQLITE_OK)
        throw Failure(text::toValidUtf8(sqlite3_errmsg(db_)));
    // A text of only blanks or comments prepares to no statement and has no rows.
    if (!st.stmt) return;
    for (size_t i = 0; i < args.size(); ++i) {
        int index = static_cast<int>(i + 1);
        if (const int64_t* v = args[i].intValue()) {
            sqlite3_bind_int64(st.stmt, index, *v);
        } else {
            const std::string& s = *args[i].textValue();
            sqlite3_bind_text(st.stmt, index, s.c_str(), -1, SQLITE_TRANSIENT);
        }
    }
    int columns = sqlite3_column_count(st.stmt);
    if (columns < 0) columns = 0;
    Row row;
    for (;;) {
        int rc = sqlite3_step(st.stmt);
        if (rc == SQLITE_DONE) return;
        if (rc != SQLITE_ROW) throw Failure(text::toValidUtf8(sqlite3_errmsg(db_)));
        row.clear();
        row.reserve(static_cast<size_t>(columns));
        for (int c = 0; c < columns; ++c) {
            switch (sqlite3_column_type(st.stmt, c)) {
                case SQLITE_NULL: row.push_back(Value::makeNull()); break;
                case SQLITE_FLOAT: row.push_back(Value::makeReal(sqlite3_column_double(st.stmt, c))); break;
                case SQLITE_INTEGER: row.push_back(Value::makeInt(sqlite3_column_int64(st.stmt, c))); break;
                default: {
                    // Text, and blobs read through SQLite's text conversion: the bytes
                    // up to the first NUL, ill-formed UTF-8 repaired.
                    const unsigned char* p = sqlite3_column_text(st.stmt, c);
                    if (!p) {
                        row.push_back(Value::makeNull());
                    } else {
                        std::string_view bytes(reinterpret_cast<const char*>(p));
                        row.push_back(Value::makeText(text::isValidUtf8(bytes) ? std::string(bytes)
                                                                               : text::toValidUtf8(bytes)));
                    }
                }
            }
        }
        body(row);
    }
}

}  // namespace ovrane::knowledge
