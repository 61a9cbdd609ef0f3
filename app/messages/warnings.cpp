/*
 * Builds the program's warning messages, one function for each situation. Each function joins
 * fixed advice with the names involved, quoted through say::quoted_name or say::quoted_list, and
 * passes the text to warning. That function adds the common "quorvel: warning: " prefix and prints
 * it through print_warning_line. The functions share no state and can be called in any order.
 */
#include "app/messages/warnings.h"

#include <cstdio>
#include <string>
#include <system_error>

#include "console/console.h"
#include "internal/quoted_name.h"

namespace quorvel::warn {

namespace {

void warning(std::string_view text) {
    print_warning_line("quorvel: warning: " + std::string(text));
}

}  // namespace

void password_is_dash() {
    warning(
        "the password is the one character '-', as QUORVEL_PASSWORD_FROM is not set; set it to "
        "tty, file:PATH, fd:N or env:NAME to give the password that way");
}

void arguments_ignored(std::span<const std::string_view> ignored) {
    // The count is the number of ignored words, taken from the span's size.
    warning(std::to_string(ignored.size()) + " arguments after the password are ignored (" +
            say::quoted_list(ignored) +
            ") and no key file is used; quote a password that holds spaces");
}

void encrypting_named_encrypted(std::string_view input) {
    std::string text = say::quoted_name(input);
    text +=
        " does not begin with '%quorvel%', so it is encrypted, not decrypted; a damaged or "
        "empty encrypted file looks so; set QUORVEL_MODE=decrypt to stop instead";
    warning(text);
}

void decrypting_to_encrypted_name(std::string_view input, std::string_view output) {
    std::string text = say::quoted_name(input);
    text += " begins with '%quorvel%', so it is decrypted, not encrypted again, and ";
    text += say::quoted_name(output);
    text += " is not used; set QUORVEL_MODE=encrypt to encrypt it again";
    warning(text);
}

void encrypting_into_placeholder(std::string_view input, std::string_view output) {
    warning(say::quoted_name(input) + " is encrypted into " + say::quoted_name(output) +
            ": a run decrypts only an input that begins with '%quorvel%', whatever the output's "
            "name (QUORVEL_MODE=decrypt stops instead)");
}

void key_file_name_like_a_word(std::string_view name) {
    warning("a new key file " + say::quoted_name(name) +
            " is made, but its name looks like a word of a password or an option; quote a "
            "password that holds spaces");
}

void output_named_dash() {
    warning(
        "the output is a file named '-', not standard output; name /dev/fd/3 to write to a "
        "pipe");
}

void secret_file_exposed(std::string_view what, std::string_view name,
                         const files::Exposure& exposure) {
    const std::string named = "the " + std::string(what) + " " + say::quoted_name(name);
    // The two checks are separate, so one file can produce both warnings.
    if (exposure.owned_by_another) {
        warning(named + " belongs to another user, who can read it and replace it; use one of " +
                "your own");
    }
    if (exposure.readable_mode) {
        char octal[8];
        // The mask keeps only the permission bits and the setuid, setgid and sticky bits, dropping
        // the file-type bits. At most four octal digits remain, which fit the buffer. Example: a
        // regular file with mode 0100644 prints "0644".
        std::snprintf(octal, sizeof octal, "%04o", *exposure.readable_mode & 07777U);
        warning(named + " may be read by others (mode " + octal +
                "); make it private with chmod 600");
    }
}

void folder_not_flushed(std::string_view name, int error) {
    // The error number is read as an errno value, through the generic category's message text.
    warning("the folder of " + say::quoted_name(name) + " could not be flushed to the disk (" +
            std::generic_category().message(error) +
            "): the file is in place, but a crash before the system writes that folder could "
            "lose its name");
}

void key_file_created(const std::filesystem::path& key_file, std::string_view output) {
    warning("created the key file " + say::quoted_name(display_name(key_file)) + "; without it " +
            say::quoted_name(output) + " can never be decrypted");
}

}  // namespace quorvel::warn
