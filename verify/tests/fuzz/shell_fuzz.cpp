// libFuzzer target: any valid UTF-8 text lexes or throws LexError in every
// mode, the reader returns only non-empty vectors, and the placeholder test
// accepts any line against them.
#include "ovrane/kit/text/text.h"
#include "ovrane/verify/shell.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace Shell = ovrane::verify::Shell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (!ovrane::text::isValidUtf8(bytes)) return 0;
    for (bool punctuation : {false, true}) {
        for (bool comments : {false, true}) {
            try {
                (void)Shell::lex(bytes, punctuation, comments);
            } catch (const Shell::LexError&) {
            }
        }
    }
    auto commands = Shell::commands(bytes);
    for (const auto& argv : commands) {
        if (argv.empty()) std::abort();
        (void)Shell::isPlaceholderError(bytes, argv);
        Shell::AwsCommand command(argv);
        if (!(command == command)) std::abort();
    }
    (void)Shell::isPlaceholderError(bytes, {});
    return 0;
}
