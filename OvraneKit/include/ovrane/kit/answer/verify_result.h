// The verdict on an answer's code or on one code block, with the texts shown on
// its badge and in the receipt strip, and one code block paired with its verdict.
//
// Threads: plain values; a const one may be read by any number of threads at once.
// Nothing here blocks or throws.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace ovrane {

class VerifyResult {
public:
    enum class Kind { passed, fixedAndPassed, warning, failed, notVerified, stopped };

    struct Passed {
        std::string tool;
    };
    struct FixedAndPassed {
        std::string tool;
        int64_t fixes;
    };
    struct Warning {
        std::string tool;
        std::string message;
    };
    struct Failed {
        std::string tool;
        std::string message;
        int64_t errors;
    };
    struct NotVerified {
        std::string reason;
    };
    struct Stopped {};

    VerifyResult(Passed c) : value_(std::move(c)) {}
    VerifyResult(FixedAndPassed c) : value_(std::move(c)) {}
    VerifyResult(Warning c) : value_(std::move(c)) {}
    VerifyResult(Failed c) : value_(std::move(c)) {}
    VerifyResult(NotVerified c) : value_(std::move(c)) {}
    VerifyResult(Stopped c) : value_(c) {}

    static VerifyResult passed(std::string tool) { return Passed{std::move(tool)}; }
    static VerifyResult fixedAndPassed(std::string tool, int64_t fixes) { return FixedAndPassed{std::move(tool), fixes}; }
    static VerifyResult warning(std::string tool, std::string message) {
        return Warning{std::move(tool), std::move(message)};
    }
    static VerifyResult failed(std::string tool, std::string message, int64_t errors) {
        return Failed{std::move(tool), std::move(message), errors};
    }
    static VerifyResult notVerified(std::string reason) { return NotVerified{std::move(reason)}; }
    static VerifyResult stopped() { return Stopped{}; }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    // The payload of case C, or null for another case.
    template <class C>
    const C* as() const {
        return std::get_if<C>(&value_);
    }

    // The one-line badge text.
    std::string label() const;
    // The shorter wording of the receipt strip.
    std::string receipt() const;
    // Failed, not verified and stopped code asks before it is copied.
    bool needsCopyConfirmation() const;

    // Same case and equal payloads; texts compare by canonical equivalence.
    friend bool operator==(const VerifyResult& a, const VerifyResult& b);

private:
    std::variant<Passed, FixedAndPassed, Warning, Failed, NotVerified, Stopped> value_;
};

// One code block of an answer with its verdict; `code` is matched to the blocks
// of the answer text through their normalised key.
struct CodeCheck {
    std::string code;
    VerifyResult result;

    friend bool operator==(const CodeCheck& a, const CodeCheck& b);
};

}  // namespace ovrane
