/*
 * Turns what the run reports into fixed texts: the message on standard output, then, for a
 * failure, one cause line on standard error starting "quorvel: error: ", and sometimes a hint line
 * after it. Each failure function ends by taking a Reported from told(), so a Reported can only
 * come out after something was printed. Most errors go through error_named or error_line, which
 * print the message and, when no cause is given, derive one by restating the message itself. Names
 * pass through printable_name in both the message and the cause, so control characters are escaped
 * the same way in each.
 */
#include "app/messages/messages.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>
#include <system_error>

#include "cipher/key_schedule.h"
#include "console/console.h"
#include "internal/quoted_name.h"
#include "internal/reporter.h"
#include "keyfile/keyfile.h"

namespace quorvel {

// For example, "x" gives true, and so does "é", whose second UTF-8 byte is 0xA9. "xy" gives false
// because 'y' (0x79) is not a continuation byte, and "" gives false. The empty check also keeps
// begin() + 1 from passing end().
bool is_placeholder(std::string_view output) {
    // Its other bytes, if any, are all UTF-8 continuation bytes.
    return !output.empty() && std::all_of(output.begin() + 1, output.end(), [](char c) {
        // The mask keeps the top two bits, and continuation bytes have the form 10xxxxxx, so the
        // result equals 0x80 only for them.
        return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
    });
}

}  // namespace quorvel

namespace quorvel::say {

namespace {

// Reported's constructor is private to say::Reporter (outcome.h), so every Reported made by the
// helpers below comes through this one call.
Reported told() {
    return Reporter::told();
}

constexpr std::string_view CAUSE_PREFIX = "quorvel: error: ";

// The cause of the failure just printed, on standard error (console.h: print_cause_line).
void cause(std::string_view text) {
    // The prefix and the text are passed separately, so this does not build a joined string;
    // unexpected_failure calls print_cause_line directly with its own prefix in the same way.
    print_cause_line(CAUSE_PREFIX, text);
}

// What to do next, on standard error, whatever standard output is.
void hint(std::string_view text) {
    // Hints share the warnings' output, print_warning_line, so they reach standard error even when
    // standard output is redirected.
    print_warning_line("quorvel: hint: " + std::string(text));
}

// `name` between single quotes, its control characters escaped.
std::string in_quotes(std::string_view name) {
    return quoted_name(name);
}

// A path is first turned into its display_name, so a path shows the same way as a name typed by
// the user.
std::string in_quotes(const std::filesystem::path& path) {
    return in_quotes(std::string_view(display_name(path)));
}

// ": " and the system's text for `error`; nothing when it is not known.
std::string because(int error) {
    // A code of 0 adds nothing, so the cause reads, for example, "can't open 'a'" with no ": "
    // after it. Any other code adds generic_category's text for that code.
    if (error == 0) return {};
    return ": " + std::generic_category().message(error);
}

// A message's own text as a cause: without "Error! ", its first word in lower case, without
// the final full stop.
std::string restated(std::string text) {
    // For example, "Error! Another quorvel run is working in this folder." becomes "another
    // quorvel run is working in this folder". "Error! QUORVEL_MODE holds ..." keeps its capital,
    // because its second character 'U' is not lower case.
    constexpr std::string_view ERROR = "Error! ";
    if (text.starts_with(ERROR)) text.erase(0, ERROR.size());
    // "Another run ..." reads "another run ..."; a name in capitals (QUORVEL_MODE) stays.
    const bool word = text.size() > 1 && std::islower(static_cast<unsigned char>(text[1])) != 0;
    if (word) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    if (text.ends_with('.')) text.pop_back();
    return text;
}

// Prints prefix, name and suffix on standard output, and as the cause `why`, or the message
// itself restated when `why` is empty.
Reported error_named(std::string_view prefix, std::string_view name, std::string_view suffix,
                     std::string_view why = {}) {
    // The restated cause uses printable_name(name) just as print_named does, so the cause repeats
    // the escaped name exactly as the message shows it.
    print_named(prefix, name, suffix);
    cause(why.empty() ? restated(std::string(prefix) + printable_name(name) + std::string(suffix))
                      : std::string(why));
    return told();
}

// For messages with no single name to quote, or with names already quoted into the text, such as
// archiver_not_found's list.
Reported error_line(std::string_view text, std::string_view why = {}) {
    print_line(text);
    cause(why.empty() ? restated(std::string(text)) : std::string(why));
    return told();
}

// Converts the path with display_name, then goes the same way as a name given as text.
Reported named_path(std::string_view prefix, const std::filesystem::path& path,
                    std::string_view suffix, std::string_view why = {}) {
    return error_named(prefix, display_name(path), suffix, why);
}

// How the archiver ended, for a cause: "it ended with status 2 (a fatal error)".
std::string archiver_ended(const ArchiverEnding& ending) {
    // Each kind except exited returns its wording at once; exited falls through to the status
    // table below. For example, killed with code 9 gives "it was ended by signal 9".
    switch (ending.kind) {
        case ArchiverEnding::Kind::input_missing:
            return "the input is gone";
        case ArchiverEnding::Kind::not_started:
            return "it did not start" + because(ending.code);
        case ArchiverEnding::Kind::wait_failed:
            return "its end could not be learned" + because(ending.code);
        case ArchiverEnding::Kind::killed:
            return "it was ended by signal " + std::to_string(ending.code);
        case ArchiverEnding::Kind::exited:
            break;
    }
    // A status not listed below shows its number alone; for example, 3 gives "it ended with status
    // 3".
    std::string text = "it ended with status " + std::to_string(ending.code);
    switch (ending.code) {
        case 1:
            return text + " (a warning: a file that could not be read, for one)";
        case 2:
            return text + " (a fatal error)";
        case 7:
            return text + " (an error in its command line)";
        case 8:
            return text + " (not enough memory)";
        case 255:
            return text + " (stopped by the user)";
        default:
            return text;
    }
}

// Options a user of other tools may try, which this program does not take.
bool looks_like_option(std::string_view name) {
    // "-x" and "--force" count as option-like. "-" alone does not, because a single dash is a name
    // the run takes on its own.
    return name.size() > 1 && name.starts_with('-');
}

}  // namespace

// These three lines always say "quorvel.exe", on every platform, unlike help(), which uses the
// platform's name. The cause and the hint go to standard error after them.
Reported usage() {
    print_text("quorvel.exe /in_fname/ /out_fname/ /password/\n");
    print_text(
        "If you want to use key file, add 4 parametr - /key_file_name/. If program not found "
        "this file, it's create it, absolutely random!\n");
    print_text("When decrypt /out_fname/  must be random(program don't use it), but not empty!\n");
    cause("too few arguments");
    hint(
        "'quorvel --help' tells how to use it; with QUORVEL_PASSWORD_FROM=tty and '-' as the "
        "password, quorvel asks for it on the terminal");
    return told();
}

void crypt_run() {
    print_text("Crypt run\n");
}

// The Reported is kept aside so that the hint prints after the cause line and then the same
// Reported is returned.
Reported input_not_found(const std::filesystem::path& input, int error) {
    const Reported told = named_path("Error! File '", input, "' not found.",
                                     "can't open " + in_quotes(input) + because(error));
    if (looks_like_option(display_name(input))) {
        hint(
            "quorvel takes no options but --help and --version: it decrypts an input that "
            "begins with '%quorvel%' and encrypts any other; QUORVEL_MODE=encrypt, decrypt, "
            "test or list chooses instead");
    }
    return told;
}

// Each kind gives its own explicit cause carrying the system's error, so restated() is never used
// for file faults.
Reported file_fault(const FileFault& fault) {
    switch (fault.kind) {
        case FileFault::Kind::not_found:
            return named_path("Error! File '", fault.path, "' not found.",
                              "can't open " + in_quotes(fault.path) + because(fault.error));
        case FileFault::Kind::cannot_create: {
            // The temporary archive is made where the run is: when the folder refuses it, say
            // where to look.
            const bool folder_refused = fault.error == EACCES || fault.error == EROFS;
            const bool temp_archive =
                folder_refused && fault.path == std::filesystem::path(TEMP_ARCHIVE_NAME);
            return named_path("Error! Can't create file '", fault.path, "'.",
                              "can't create " + in_quotes(fault.path) + because(fault.error) +
                                  (temp_archive ? "; the temporary archive is made in the "
                                                  "current folder, which must be writable"
                                                : ""));
        }
        case FileFault::Kind::cannot_read:
            return named_path("Error! Can't read file '", fault.path, "'.",
                              "can't read " + in_quotes(fault.path) + because(fault.error));
        case FileFault::Kind::cannot_write:
            return named_path("Error! Can't write file '", fault.path, "'.",
                              "can't write " + in_quotes(fault.path) + because(fault.error));
    }
    return told();  // not reached: every kind is handled above
}

Reported key_file_fault(const KeyFileFault& fault) {
    switch (fault.kind) {
        case KeyFileFault::Kind::not_found:
            return named_path(
                "Error! File '", fault.path, "' not found.",
                "can't open key file " + in_quotes(fault.path) + because(fault.error));
        case KeyFileFault::Kind::not_regular:
            return named_path("Error! Key file '", fault.path, "' is not a regular file.",
                              "key file " + in_quotes(fault.path) +
                                  " is not a regular file; a pipe may give a key to decrypt "
                                  "with, never one to encrypt with");
        case KeyFileFault::Kind::unreadable:
            return named_path(
                "Error! Can't read key-file '", fault.path, "'.",
                "can't read key file " + in_quotes(fault.path) + because(fault.error));
        case KeyFileFault::Kind::not_created:
            return named_path(
                "Error! Can't create key-file '", fault.path, "'.",
                "can't create key file " + in_quotes(fault.path) + because(fault.error));
    }
    return told();  // not reached: every kind is handled above
}

void key_file_found() {
    print_text("Key file found.");
}

void key_file_created() {
    print_text("Key file is successfully created!\n");
}

Reported key_file_missing(std::string_view name) {
    return error_named("Error! Key file '", name, "' not found.",
                       "key file " + in_quotes(name) +
                           " not found; decryption needs the key file the file was encrypted "
                           "with, and never makes one");
}

Reported key_file_is_output(std::string_view name) {
    return error_named("Error! Key file '", name, "' is the output file.");
}

Reported key_file_is_temp_archive(std::string_view name) {
    return error_named("Error! Key file '", name, "' is the temporary archive's name.");
}

Reported key_file_is_input(std::string_view name) {
    return error_named("Error! Key file '", name, "' is the input file.");
}

// The required size printed is KEY_FILE_SIZE from keyfile.h. For example, a size of 100 gives "...
// is 100 bytes long; a key file needs N or more.", where N is that constant.
Reported key_file_too_short(std::string_view name, std::uint64_t size) {
    return error_named("Error! Key file '", name,
                       "' is " + std::to_string(size) + " bytes long; a key file needs " +
                           std::to_string(KEY_FILE_SIZE) + " or more.");
}

void cipher_started(CipherMode mode) {
    print_text(mode == CipherMode::encrypt ? "Crypt process start!\n" : "Decrypt process start!\n");
    // Out before the long stage begins, also when standard output is a file or a pipe, whose
    // buffer would otherwise hold the line until the verdict.
    flush_output();
}

void encryption_complete() {
    print_text("Cript complite\n");
}

void decryption_ok() {
    print_text("Decrypt OK!\n");
}

// Prints the verdict on standard output, then the cause, then a hint chosen by what became of the
// decrypted archive.
Reported decryption_wrong(Unverified archive) {
    print_text("Decrypt WRONG!\n");
    cause(
        "the check block does not match: a wrong password, a wrong key file (or one given or "
        "left out by mistake) or a damaged file");
    // Made a std::string once, so the hints below can join it with + to literals.
    const std::string variable(KEEP_UNVERIFIED_VARIABLE);
    switch (archive) {
        case Unverified::removed:
            // Nothing was kept, so the hint tells the user how to keep the file on a new run.
            hint(
                "check the password and the key file (the one the file was encrypted with, or "
                "none); nothing was kept: for what a damaged file still holds, run again with " +
                variable + "=1, which keeps the file as decrypted, unverified, as " +
                in_quotes(TEMP_ARCHIVE_NAME));
            break;
        case Unverified::kept:
            // A kept archive would make the next run here stop with temp_archive_exists, so the
            // hint asks for it to be deleted.
            hint(in_quotes(TEMP_ARCHIVE_NAME) + " was kept, as " + variable +
                 "=1 asks: it holds what the input decrypted to, unverified, which is not your "
                 "data unless only part of the file was damaged; delete it before the next run "
                 "here");
            break;
        case Unverified::scratch:
            // A scratch archive goes away with the run, so the hint says nothing about keeping it.
            hint(
                "check the password and the key file (the one the file was encrypted with, or "
                "none)");
            break;
    }
    return told();
}

Reported extraction_over_output(std::string_view input, std::string_view output) {
    const Reported told = error_named("Error! Output '", output,
                                      "' exists, and extracting would write over it; nothing was "
                                      "extracted.");
    // The suggested decryption uses "x" as the output, which is_placeholder accepts, so that run
    // also skips extracted_into's hint.
    hint("to encrypt " + in_quotes(output) + ", give the arguments the other way round: quorvel " +
         in_quotes(output) + " " + in_quotes(input) + " PASSWORD; to decrypt over it anyway, " +
         "give a placeholder such as x as the output: quorvel " + in_quotes(input) + " x PASSWORD");
    return told;
}

void extracted_into(const std::filesystem::path& folder, std::string_view output, bool elsewhere) {
    // A one-character output is taken as a deliberate placeholder, so no hint is printed about the
    // unused name.
    if (is_placeholder(output)) return;
    const std::string where =
        elsewhere ? "where the -o switch of QUORVEL_UNPACK_SWITCHES says"
                  : "into the current folder, " + in_quotes(folder) +
                        " (QUORVEL_UNPACK_SWITCHES=-oDIR extracts into DIR instead)";
    hint("the files were extracted " + where + "; the output name " + in_quotes(output) +
         " is not used when decrypting");
}

Reported answer_not_written() {
    // Only the cause is printed: standard output is what failed, so nothing is printed there.
    cause("can't write to standard output");
    return told();
}

// The name is escaped by printable_name but not quoted; for example, the input docs shows as
// "7z.exe a quorvelxxxfilo.7z docs" between the two "!" lines.
void pack_echo(std::string_view input) {
    std::string text = "!\n7z.exe a ";
    text += TEMP_ARCHIVE_NAME;
    text += ' ';
    text += printable_name(input);
    text += "\n!";
    print_text(text);
}

// Unlike pack_echo, this ends with a line break, and the archive path goes through display_name
// before it is escaped.
void check_echo(RunMode mode, const std::filesystem::path& archive) {
    std::string text = "!\n7z.exe ";
    text += archiver_command(mode);
    text += ' ';
    text += printable_name(display_name(archive));
    text += "\n!\n";
    print_text(text);
}

void archive_checked(RunMode mode) {
    print_text(mode == RunMode::test ? "Test OK!\n" : "List OK!\n");
}

Reported check_failed(RunMode mode, std::string_view input, const ArchiverEnding& ending) {
    // Any mode other than test gets the listing's wording.
    if (mode == RunMode::test) {
        return error_named("Error! The archive in '", input, "' failed 7-Zip's test.",
                           "7-Zip's test of the archive in " + in_quotes(input) +
                               " failed: " + archiver_ended(ending));
    }
    return error_named(
        "Error! 7-Zip could not list the archive in '", input, "'.",
        "7-Zip could not list the archive in " + in_quotes(input) + ": " + archiver_ended(ending));
}

Reported scratch_archive_not_made(const std::filesystem::path& folder, int error) {
    return named_path(
        "Error! Can't create a file in the temporary folder '", folder, "'.",
        "can't create a file in the temporary folder " + in_quotes(folder) + because(error));
}

// This and packing_folder_not_made print the same standard output line, with no final full stop,
// and differ only in their cause.
Reported pack_failed(std::string_view input, const ArchiverEnding& ending) {
    return error_named("Error pack file '", input, "'",
                       "7-Zip could not pack " + in_quotes(input) + ": " + archiver_ended(ending));
}

Reported packing_folder_not_made(std::string_view input, int error) {
    return error_named("Error pack file '", input, "'",
                       "can't make the packing folder in the current folder" + because(error) +
                           "; the current folder must be writable");
}

Reported unpack_failed(const ArchiverEnding& ending) {
    // The line ends in a space and names nothing; the archive named in the cause and the hint is
    // always TEMP_ARCHIVE_NAME.
    print_text("Error unpack file \n");
    cause("7-Zip could not extract " + in_quotes(TEMP_ARCHIVE_NAME) + ": " +
          archiver_ended(ending));
    // The archive kept here is what temp_archive_exists later reports if it has not been deleted.
    hint(in_quotes(TEMP_ARCHIVE_NAME) +
         " was kept: 7-Zip's messages above say what it could not do; delete it once done");
    return told();
}

Reported temp_archive_exists(std::string_view archive) {
    // Kept aside so that the hint follows the cause line.
    const Reported told = error_named("Error! Temporary archive '", archive,
                                      "' already exists; move it away and run again.");
    hint("a decryption that ended with 'Error unpack file', or with 'Decrypt WRONG!' and " +
         std::string(KEEP_UNVERIFIED_VARIABLE) + "=1, keeps " + in_quotes(archive) +
         ", the file as decrypted; delete it if you no longer need it");
    return told;
}

Reported temp_archive_not_regular(std::string_view archive) {
    return error_named("Error! Temporary archive '", archive,
                       "' is not a regular file; move it away and run again.");
}

Reported output_is_temp_archive(std::string_view output) {
    return error_named("Error! Output file '", output, "' is the temporary archive's name.");
}

Reported output_is_input(std::string_view output) {
    return error_named("Error! Output file '", output, "' is the input file.");
}

Reported output_is_password_file(std::string_view output) {
    return error_named("Error! Output file '", output, "' is the password file.");
}

Reported output_is_standard_output(std::string_view output) {
    return error_named("Error! Output file '", output,
                       "' is standard output, which carries the messages.");
}

Reported output_is_standard_error(std::string_view output) {
    return error_named("Error! Output file '", output,
                       "' is standard error, which carries the warnings.");
}

Reported input_is_temp_archive(std::string_view input) {
    return error_named("Error! Input file '", input,
                       "' is the temporary archive; rename it before decrypting.");
}

Reported temp_archive_not_deleted(std::string_view archive) {
    return error_named("Error! Can't delete file '", archive, "'.");
}

Reported archiver_not_found(std::span<const std::string_view> names) {
    // The restated cause reads "archiver not found: looked for ... on PATH", with the names quoted
    // as quoted_list shows them.
    return error_line("Error! Archiver not found: looked for " + quoted_list(names) + " on PATH.");
}

Reported input_not_packable(std::string_view input) {
    return error_named("Error! Input '", input, "' is neither a file nor a folder.");
}

Reported folder_busy() {
    return error_line("Error! Another quorvel run is working in this folder.");
}

Reported folder_not_locked() {
    return error_line(
        "Error! Can't lock this folder against other quorvel runs; it must be readable.");
}

Reported password_too_long() {
    // The limit printed is MAX_PASSWORD_SIZE from key_schedule.h.
    return error_line("Error! Password is longer than " + std::to_string(MAX_PASSWORD_SIZE) +
                      " bytes.");
}

Reported passwords_differ() {
    return error_line("Error! The passwords typed do not match.");
}

Reported password_unreadable(std::string_view source, PasswordTrouble trouble, int error) {
    std::string why;
    switch (trouble) {
        case PasswordTrouble::unknown_form:
            why = "QUORVEL_PASSWORD_FROM holds " + in_quotes(source) +
                  ", which is none of tty, file:PATH, fd:N and env:NAME";
            break;
        case PasswordTrouble::variable_unset:
            // The part after the first ':' is the form's argument; for example, "env:PW" gives PW
            // and "file:C:\p" gives "C:\p". Without a ':', find returns npos and npos + 1 wraps to
            // 0, so the whole source is shown.
            why = "the variable " + in_quotes(source.substr(source.find(':') + 1)) + " is not set";
            break;
        case PasswordTrouble::file_unopened:
            why = "can't open " + in_quotes(source.substr(source.find(':') + 1)) + because(error);
            break;
        case PasswordTrouble::device:
            why = in_quotes(source.substr(source.find(':') + 1)) +
                  " names a device, not a file; a password file is a file";
            break;
        case PasswordTrouble::bad_descriptor:
            why = in_quotes(source.substr(source.find(':') + 1)) + " is not a descriptor number";
            break;
        case PasswordTrouble::not_given:
            why = in_quotes(source) +
                  " names a descriptor that was not open when quorvel started; open it for the "
                  "run, as with 3< FILE";
            break;
        case PasswordTrouble::is_input:
            why = in_quotes(source) + " is the input, which the archiver is to read";
            break;
        case PasswordTrouble::is_output:
            why = in_quotes(source) +
                  " is where quorvel's own messages go (standard output or standard error)";
            break;
        case PasswordTrouble::unreadable:
            why = "can't read the password from " + in_quotes(source) + because(error);
            break;
        case PasswordTrouble::no_terminal:
            why = "there is no terminal to ask for the password on";
            break;
        case PasswordTrouble::empty:
            why = in_quotes(source) + " gives an empty password";
            break;
    }
    // The message always names the whole source, and the detail goes only into the cause.
    return error_named("Error! Can't read the password from '", source, "'.", why);
}

Reported not_a_switch(std::string_view variable, std::string_view word) {
    // The variable name is joined into the prefix. Its capital second letter keeps restated() from
    // lowering it, so the cause begins with the variable's own name.
    return error_named("Error! " + std::string(variable) + " holds '", word,
                       "', which is not a switch.");
}

Reported switch_refused(std::string_view variable, std::string_view word, SwitchDanger danger) {
    std::string effect;
    // For example, "-sdel" with deletes_input gives "... holds '-sdel', which would delete the
    // input."
    switch (danger) {
        case SwitchDanger::deletes_input:
            effect = "delete the input";
            break;
        case SwitchDanger::splits_archive:
            effect = "split the archive into volumes";
            break;
        case SwitchDanger::standard_streams:
            effect = "pass the archive or its files through standard input or output";
            break;
        case SwitchDanger::moves_archive:
            effect = "write the archive under another name or in another folder";
            break;
        case SwitchDanger::shifts_arguments:
            effect =
                "move where the archiver's arguments begin and end on Windows: a switch cannot "
                "hold a double quote";
            break;
        case SwitchDanger::makes_folder:
            effect = "make a folder: a test or a listing writes nothing";
            break;
        case SwitchDanger::overfills_line:
            effect =
                "make the archiver's command line longer than Windows takes: the switches "
                "together hold at most " +
                std::to_string(SWITCHES_ROOM) + " characters";
            break;
    }
    return error_named("Error! " + std::string(variable) + " holds '", word,
                       "', which would " + effect + ".");
}

Reported command_line_differs() {
    return error_line(
        "Error! The command line reads differently in Unicode and in the active code page; "
        "write it without double quotes inside arguments.");
}

Reported mode_refused(std::string_view variable, std::string_view value) {
    return error_named("Error! " + std::string(variable) + " holds '", value,
                       "'; it takes 'encrypt', 'decrypt', 'test' or 'list'.");
}

Reported not_encrypted(const std::filesystem::path& input) {
    return named_path("Error! File '", input,
                      "' does not begin with '%quorvel%', so it cannot be decrypted.");
}

Reported output_is_terminal(std::string_view output) {
    return error_named("Error! Output file '", output, "' is a terminal.",
                       "output file " + in_quotes(output) +
                           " is a terminal, which would show the encrypted bytes; give a "
                           "file's name");
}

Reported unexpected_failure(std::string_view description) {
    // Neither cause() nor restated() is used here, since both build a std::string; the prefix and
    // the description go to print_cause_line as they are.
    print_named("Error! Unexpected failure: ", description, ".");
    // Without allocating: the failure may be one of memory.
    print_cause_line("quorvel: error: unexpected failure: ", description);
    return told();
}

}  // namespace quorvel::say
