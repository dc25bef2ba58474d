/*
 * Turns argv into CommandLine::Options with one cxxopts option set, which parse and help both
 * build, so the help text lists exactly what parse accepts. parse first rejects any argument
 * longer than maxArgumentLength, then lets cxxopts read the line. Any exception thrown by the
 * parser becomes an error string instead of escaping.
 */
#include "commandline.h"

#include <cstring>
#include <cxxopts.hpp>
#include <exception>
#include <fmt/format.h>

namespace {

cxxopts::Options buildOptions()
{
    cxxopts::Options options("Ulvex backend", "backend");
    options.add_options()
        ("time", "Int param", cxxopts::value<int>())
        ("code", "Application code", cxxopts::value<int>())
        ("v,version", "Ulvexbackend version")
        ("h,help", "Print this help")
        ("d,debug", "Enable debug window");
    // The first two bare arguments fill time, then code, so "prog 1700000 3" reads like --time
    // 1700000 --code 3.
    options.parse_positional({"time", "code"});
    options.positional_help("time code");
    return options;
}

} // namespace

std::expected<CommandLine::Options, std::string> CommandLine::parse(int argc, const char* const* argv)
{
    // Starts at 1 because argv[0] is the program path, which is never length-checked.
    for (int i = 1; i < argc; ++i) {
        const std::size_t length = std::strlen(argv[i]);
        if (length > maxArgumentLength)
            return std::unexpected(fmt::format("Argument {} is too long: {} characters, at most {}", i, length,
                                               maxArgumentLength));
    }
    try {
        cxxopts::Options options = buildOptions();
        const cxxopts::ParseResult parsed = options.parse(argc, argv);
        Options result;
        if (parsed.count("time") > 0)
            result.time = parsed["time"].as<int>();
        if (parsed.count("code") > 0)
            result.code = parsed["code"].as<int>();
        result.version = parsed.count("version") > 0;
        result.help = parsed.count("help") > 0;
        result.debug = parsed.count("debug") > 0;
        return result;
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("Exception: {}", e.what()));
    }
}

std::string CommandLine::help()
{
    return buildOptions().help();
}
