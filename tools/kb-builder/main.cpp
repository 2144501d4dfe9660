// kb-builder: writes a knowledge folder.
//   kb-builder sql <folder> <data.sql>... [--dim N] [--built STAMP]
//   kb-builder synthetic <folder> <chunks> <dim>
#include <charconv>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "folder_builder.h"

namespace {

// Parses a whole argument as an unsigned decimal. from_chars takes no sign or leading space and
// stops at the first character that does not fit, so "64" gives 64 while "64x" leaves end short of
// the last character and throws. Empty text and values too large for size_t throw as well.
size_t number(const std::string& s) {
    size_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) throw std::runtime_error("not a number: " + s);
    return v;
}

int usage() {
    std::cerr << "usage: kb-builder sql <folder> <data.sql>... [--dim N] [--built STAMP]\n"
                 "       kb-builder synthetic <folder> <chunks> <dim>\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc < 4) return usage();
        std::string mode = argv[1];
        std::string folder = argv[2];
        // With any other argument count, "synthetic" falls through to the mode check below and
        // ends in the usage text.
        if (mode == "synthetic" && argc == 5) {
            ovrane::knowledge::fixtures::buildSynthetic(folder, number(argv[3]), number(argv[4]));
            return 0;
        }
        if (mode != "sql") return usage();
        ovrane::knowledge::fixtures::BuildOptions options;
        std::string sql;
        for (int i = 3; i < argc; ++i) {
            std::string arg = argv[i];
            // An option in last place has no value to take, so it is handled as a file name like
            // any other argument.
            if (arg == "--dim" && i + 1 < argc) {
                options.dim = number(argv[++i]);
            } else if (arg == "--built" && i + 1 < argc) {
                options.built = argv[++i];
            } else {
                std::ifstream in(arg, std::ios::binary);
                if (!in) throw std::runtime_error("cannot read " + arg);
                std::ostringstream text;
                text << in.rdbuf();
                // The files join in argument order into one script. The newline keeps a last line
                // without one, such as a "--" comment, from swallowing the next file's first
                // statement.
                sql += text.str() + "\n";
            }
        }
        ovrane::knowledge::fixtures::buildFolder(folder, sql, options);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "kb-builder: " << e.what() << "\n";
        return 1;
    }
}
