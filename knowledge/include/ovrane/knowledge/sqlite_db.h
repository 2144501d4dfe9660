// The one read-only connection to a knowledge database: one parameterised
// statement at a time under a lock, every row handed over as typed values.
// It never writes, never creates a file and keeps no statement cache.
// Threads: a connection may be shared; forEach calls from several threads run
// one after the other. Opening and every statement block on the disk; both
// throw Failure and nothing else of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ovrane/kit/text/error.h"

struct sqlite3;

namespace ovrane::knowledge {

class SQLiteDB {
public:
    // The error of a failed open or statement; its description is the message.
    class Failure : public text::Error {
    public:
        explicit Failure(std::string message) : text::Error(std::move(message)) {}
        const std::string& message() const noexcept { return description(); }
    };

    // A statement parameter: UTF-8 text or a signed 64-bit integer.
    class Arg {
    public:
        Arg(std::string text) : value_(std::move(text)) {}
        Arg(const char* text) : value_(std::string(text)) {}
        Arg(int64_t number) : value_(number) {}
        Arg(int number) : value_(static_cast<int64_t>(number)) {}
        static Arg text(std::string s) { return Arg(std::move(s)); }
        static Arg integer(int64_t v) { return Arg(v); }
        const std::string* textValue() const { return std::get_if<std::string>(&value_); }
        const int64_t* intValue() const { return std::get_if<int64_t>(&value_); }

    private:
        std::variant<std::string, int64_t> value_;
    };

    // One column value, by SQLite's storage class (BLOB reads as text).
    class Value {
    public:
        enum class Kind { integer, real, text, null };

        Value() = default;
        static Value makeInt(int64_t v) { return Value(v); }
        static Value makeReal(double v) { return Value(v); }
        static Value makeText(std::string v) { return Value(std::move(v)); }
        static Value makeNull() { return Value(); }

        Kind kind() const { return static_cast<Kind>(value_.index()); }
        // Integer: as is; real: truncated toward zero; text: an optional sign and
        // ASCII digits only, within 64 bits; otherwise none.
        std::optional<int64_t> intValue() const;
        // Always a text: integers in decimal, reals in their shortest round-trip
        // form with a fractional digit for whole numbers, null as the empty text.
        std::string textValue() const;
        friend bool operator==(const Value&, const Value&) = default;

    private:
        explicit Value(int64_t v) : value_(v) {}
        explicit Value(double v) : value_(v) {}
        explicit Value(std::string v) : value_(std::move(v)) {}
        std::variant<int64_t, double, std::string, std::monostate> value_{std::monostate{}};
    };

    using Row = std::vector<Value>;
    using RowHandler = std::function<void(const Row&)>;

    // Opens the file read-only in serialized mode; a path, not a URI. Anything
    // but a regular file (a FIFO, a folder) fails at once with SQLite's
    // "unable to open database file".
    explicit SQLiteDB(const std::string& path);
    ~SQLiteDB();
    SQLiteDB(const SQLiteDB&) = delete;
    SQLiteDB& operator=(const SQLiteDB&) = delete;

    // Runs one statement, binding args to parameters 1, 2, ... and calling body
    // once per row, in order. Throws Failure, or passes on what body throws.
    // body runs under the connection lock and must not use this connection.
    void forEach(const std::string& sql, const std::vector<Arg>& args, const RowHandler& body);

private:
    sqlite3* db_ = nullptr;
    std::mutex lock_;
};

}  // namespace ovrane::knowledge
