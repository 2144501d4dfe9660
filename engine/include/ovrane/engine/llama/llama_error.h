// What can go wrong between this program and a local llama-server: a missing
// model file or executable, a reply whose status is not 200, a server that
// stopped or was not ready in time, a reply that cannot be read. Each case
// describes itself in Korean; the payloads stay whole, only the description
// shortens them.
#pragma once

#include "ovrane/kit/text/error.h"

#include <string>
#include <variant>

namespace ovrane::engine {

class LlamaError : public text::Error {
public:
    enum class Kind { modelMissing, http, exited, startTimeout, badReply, noExecutable };

    struct ModelMissing {
        std::string path;
        bool operator==(const ModelMissing&) const = default;
    };
    struct Http {
        int status = 0;
        std::string body;
        bool operator==(const Http&) const = default;
    };
    struct Exited {
        std::string log;
        bool operator==(const Exited&) const = default;
    };
    struct StartTimeout {
        std::string log;
        bool operator==(const StartTimeout&) const = default;
    };
    struct BadReply {
        std::string text;
        bool operator==(const BadReply&) const = default;
    };
    struct NoExecutable {
        bool operator==(const NoExecutable&) const = default;
    };
    using Value = std::variant<ModelMissing, Http, Exited, StartTimeout, BadReply, NoExecutable>;

    static LlamaError modelMissing(std::string path) { return LlamaError(ModelMissing{std::move(path)}); }
    static LlamaError http(int status, std::string body) { return LlamaError(Http{status, std::move(body)}); }
    static LlamaError exited(std::string log) { return LlamaError(Exited{std::move(log)}); }
    static LlamaError startTimeout(std::string log) { return LlamaError(StartTimeout{std::move(log)}); }
    static LlamaError badReply(std::string text) { return LlamaError(BadReply{std::move(text)}); }
    static LlamaError noExecutable() { return LlamaError(NoExecutable{}); }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    const Value& value() const { return value_; }
    template <class T>
    const T* as() const {
        return std::get_if<T>(&value_);
    }

    friend bool operator==(const LlamaError& a, const LlamaError& b) { return a.value_ == b.value_; }

private:
    explicit LlamaError(Value value);
    Value value_;
};

}  // namespace ovrane::engine
