/*
 * On POSIX an argument is argv's bytes as given, and a path and the argument naming it are the
 * same bytes, so each conversion only copies.
 */
#include "app/process/command_line.h"

namespace quorvel {

OrReported<std::vector<std::string>> argument_words(int argc, char** argv) {
    // With argc below 1 there is no program name to skip, so the list is empty rather than a range
    // running backwards.
    if (argc < 1) return std::vector<std::string>{};
    return std::vector<std::string>(argv + 1, argv + argc);
}

std::filesystem::path argument_path(std::string_view argument) {
    return std::filesystem::path(std::string(argument));
}

std::string path_argument(const std::filesystem::path& path) {
    return path.string();
}

}  // namespace quorvel
