// The arguments as the run sequence reads them, and the file names they stand for.
//
// On POSIX an argument is the bytes of argv, and a file name is those bytes.
// On Windows the file names come from the wide (UTF-16) command line, so that any name the file
// system allows reaches the program intact; they are kept as WTF-8 text (see console/wtf8.h),
// which is also what messages show. The password, the third argument, keeps the bytes that a
// plain main(argc, argv) receives there: the wide text in the active code page. Those are the
// bytes the key schedule has always been given, so files stay compatible across builds.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/messages/outcome.h"

namespace quorvel {

// Where the password is among the arguments after the program name.
inline constexpr std::size_t PASSWORD_POSITION = 2;

// The arguments after the program name, read once. The password among them is key material:
// its copy here is wiped when this goes.
class ProgramArguments {
public:
    explicit ProgramArguments(std::vector<std::string> words);
    ~ProgramArguments();
    ProgramArguments(ProgramArguments&&) noexcept = default;
    ProgramArguments& operator=(ProgramArguments&&) = delete;
    ProgramArguments(const ProgramArguments&) = delete;
    ProgramArguments& operator=(const ProgramArguments&) = delete;

    std::span<const std::string_view> words() const { return views_; }

private:
    std::vector<std::string> words_;
    std::vector<std::string_view> views_;
};

// The arguments after the program name, from main's `argc` and `argv`, whose password is
// then overwritten with 'x' so that it stops showing in process lists (on Windows only the C
// runtime's copy: the process's own command line still holds it). On Windows the Unicode
// command line's parse (CommandLineToArgvW) decides every argument; fails, after printing why,
// when the C runtime's parse of the code-page line reads any of them differently (doubled
// quotes inside quotes, which the two parses read each their own way; a character the code page
// maps to a double quote): there is then no telling which name goes with which password.
OrReported<ProgramArguments> program_arguments(int argc, char** argv);

// The words of `argv` after the program name, as this platform reads them (the body of
// program_arguments).
OrReported<std::vector<std::string>> argument_words(int argc, char** argv);

// The file system path that `argument`, one of program_arguments() or a name in the same form
// (QUORVEL_PASSWORD_FROM's file:PATH), names.
std::filesystem::path argument_path(std::string_view argument);

// The argument that names `path` for a program this one starts (process.h: run_process): the
// inverse of argument_path, the path's bytes on POSIX, its WTF-8 form on Windows.
std::string path_argument(const std::filesystem::path& path);

}  // namespace quorvel
