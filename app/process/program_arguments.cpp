/*
 * Gathers the program's argument words into an owner that also hands out views of them, and keeps
 * the password from lingering: argv's copy is overwritten with 'x' once read, and the owned copy
 * is wiped on destruction.
 */
#include <cstring>
#include <utility>

#include "app/process/command_line.h"
#include "cipher/secure_wipe.h"

namespace quorvel {

ProgramArguments::ProgramArguments(std::vector<std::string> words)
    : words_(std::move(words)), views_(words_.begin(), words_.end()) {}

ProgramArguments::~ProgramArguments() {
    if (words_.size() > PASSWORD_POSITION) {
        secure_wipe(std::as_writable_bytes(std::span(words_[PASSWORD_POSITION])));
    }
}

OrReported<ProgramArguments> program_arguments(int argc, char** argv) {
    auto words = argument_words(argc, argv);
    // argv[0] is the program's name, so the password sits one slot later in argv than in the
    // words.
    const auto password_index = static_cast<int>(PASSWORD_POSITION) + 1;  // after the name
    if (argc > password_index && argv[password_index] != nullptr) {
        std::memset(argv[password_index], 'x', std::strlen(argv[password_index]));
    }
    // Checked only after the overwrite, so argv's password is blanked even when reading the words
    // fails.
    if (words.failed()) return words.failure();
    return ProgramArguments(std::move(*words));
}

}  // namespace quorvel
