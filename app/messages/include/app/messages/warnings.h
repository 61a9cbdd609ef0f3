// Warnings: one line each on standard error, starting "quorvel: warning: ". They point at a
// run that works but is probably not what the user meant, and never change standard output,
// which stays byte for byte what it is without them.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "files/files.h"

namespace quorvel::warn {

// The password argument is the one character "-" and QUORVEL_PASSWORD_FROM is unset, so "-"
// itself is the password.
void password_is_dash();

// Five or more arguments: `ignored` (everything after the password) is not used, and no key
// file either.
void arguments_ignored(std::span<const std::string_view> ignored);

// An encryption made the key file `key_file` for `output`, which cannot be decrypted without
// it.
void key_file_created(const std::filesystem::path& key_file, std::string_view output);

// The input `input` is named like an encrypted file but lacks the signature (damaged, or
// empty), so it is about to be encrypted.
void encrypting_named_encrypted(std::string_view input);

// The encrypted input `input` is about to be decrypted while the output `output` is named like
// an encrypted file: perhaps encrypting it again was meant.
void decrypting_to_encrypted_name(std::string_view input, std::string_view output);

// The key file `name` is about to be created, and its name looks like a word of a password or
// an option rather than a file's.
void key_file_name_like_a_word(std::string_view name);

// An input without the signature is about to be encrypted into `output`, a placeholder name
// (one character) as a decryption's output usually is: perhaps decrypting it was meant.
void encrypting_into_placeholder(std::string_view input, std::string_view output);

// The output is a file named "-", not standard output.
void output_named_dash();

// The file `name` is in place, but its folder could not be flushed to the disk (`error`; a
// folder its user may write but not read cannot be opened to be), so a crash before the
// system writes the folder could lose its name.
void folder_not_flushed(std::string_view name, int error);

// The secret file `name` (`what`: "key file", "password file") is another user's, or others
// may read it (files::exposure_of): one warning each.
void secret_file_exposed(std::string_view what, std::string_view name,
                         const files::Exposure& exposure);

}  // namespace quorvel::warn
