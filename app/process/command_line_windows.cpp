#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "app/messages/messages.h"
#include "app/process/command_line.h"
#include "cipher/secure_wipe.h"
#include "console/wtf8.h"

namespace quorvel {

namespace {

struct LocalFreer {
    void operator()(LPWSTR* list) const { LocalFree(list); }
};

std::u16string_view units_of(const wchar_t* text) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    return reinterpret_cast<const char16_t*>(text);
}

// True when `word`, an argument of the Unicode command line, is `bytes` in the active code
// page: what the C runtime's own parse of the code-page line made of the same argument.
bool reads_alike(const wchar_t* word, const char* bytes) {
    const int size = WideCharToMultiByte(CP_ACP, 0, word, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return false;
    std::string converted(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, word, -1, converted.data(), size, nullptr, nullptr);
    const bool alike = std::strcmp(converted.c_str(), bytes) == 0;
    secure_wipe(std::as_writable_bytes(std::span(converted)));  // it may be the password
    return alike;
}

}  // namespace

OrReported<std::vector<std::string>> argument_words(int argc, char** argv) {
    // CommandLineToArgvW's parse decides where every argument begins and ends; the C
    // runtime's, which gives the password its code-page bytes, must read each one alike, or
    // a name could take part of the password (doubled quotes are read differently by the two).
    int wide_count = 0;
    const std::unique_ptr<LPWSTR, LocalFreer> wide(
        CommandLineToArgvW(GetCommandLineW(), &wide_count));
    if (!wide || wide_count != argc) {
        return say::command_line_differs();
    }
    for (int i = 1; i < argc; ++i) {
        if (!reads_alike(wide.get()[i], argv[i])) return say::command_line_differs();
    }
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        const auto index = static_cast<std::size_t>(i - 1);
        arguments.push_back(index == PASSWORD_POSITION ? std::string(argv[i])
                                                       : wtf8_from_utf16(units_of(wide.get()[i])));
    }
    return arguments;
}

std::filesystem::path argument_path(std::string_view argument) {
    const auto units = utf16_from_wtf8(argument);
    if (!units) return std::filesystem::path();  // not made by program_arguments: names nothing
    return std::filesystem::path(std::wstring(units->begin(), units->end()));
}

std::string path_argument(const std::filesystem::path& path) {
    return wtf8_from_utf16(units_of(path.c_str()));
}

}  // namespace quorvel
