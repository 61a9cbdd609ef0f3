// What a run does with its input, and what follows from it: the way the cipher stage goes,
// the archiver's command, and whether the run writes into the current folder.
#pragma once

#include <string_view>

#include "cipher/cipher_mode.h"

namespace quorvel {

enum class RunMode {
    encrypt,  // packs the input and encrypts the archive into the output
    decrypt,  // decrypts the input and extracts the archive into the current folder
    test,     // decrypts the input and has the archiver test the archive, writing nothing else
    list,     // decrypts the input and has the archiver list the archive, writing nothing else
};

// The way the cipher stage of a run in `mode` goes.
[[nodiscard]] constexpr CipherMode cipher_mode(RunMode mode) {
    return mode == RunMode::encrypt ? CipherMode::encrypt : CipherMode::decrypt;
}

// The archiver's command in a run in `mode`: "a" packs, "x" extracts, "t" tests, "l" lists.
[[nodiscard]] constexpr std::string_view archiver_command(RunMode mode) {
    constexpr std::string_view COMMANDS[] = {"a", "x", "t", "l"};
    return COMMANDS[static_cast<int>(mode)];
}

// True for a test or a listing: the archive goes to the temporary folder and nothing is
// written into the current folder, so the run needs no lock there and refuses -o.
[[nodiscard]] constexpr bool only_checks(RunMode mode) {
    return mode == RunMode::test || mode == RunMode::list;
}

}  // namespace quorvel
