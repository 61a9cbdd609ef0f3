#include "app/password/password_source.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <span>
#include <string>
#include <utility>

#include "app/messages/messages.h"
#include "app/messages/warnings.h"
#include "app/process/command_line.h"
#include "app/process/process.h"
#include "cipher/secure_wipe.h"
#include "files/files.h"
#include "internal/password_input.h"

namespace quorvel {

bool PasswordBuffer::push_back(char byte) {
    if (size_ == CAPACITY) return false;
    bytes_[size_++] = byte;
    return true;
}

void PasswordBuffer::pop_back() {
    if (size_ == 0) return;
    bytes_[--size_] = 0;
}

bool PasswordBuffer::assign(std::string_view text) {
    wipe();
    if (text.size() > CAPACITY) return false;
    std::memcpy(bytes_.data(), text.data(), text.size());
    size_ = text.size();
    return true;
}

void PasswordBuffer::wipe() {
    secure_wipe(std::as_writable_bytes(std::span(bytes_)));
    size_ = 0;
}

LineResult read_password_line(const std::function<int()>& next_byte, PasswordBuffer& password) {
    password.wipe();
    for (;;) {
        const int byte = next_byte();
        if (byte == READ_ERROR) return LineResult::unreadable;
        if (byte == END_OF_INPUT) break;
        if (byte == '\n') {
            if (password.view().ends_with('\r')) password.pop_back();
            break;
        }
        // A full buffer already holds more than a password, even if a CR LF follows.
        if (!password.push_back(static_cast<char>(byte))) return LineResult::too_long;
    }
    return password_length_allowed(password.view().size()) ? LineResult::ok : LineResult::too_long;
}

LineResult read_password_line(int fd, PasswordBuffer& password) {
    return read_password_line(
        [fd] {
            unsigned char byte = 0;
            const long got = read_descriptor(fd, reinterpret_cast<char*>(&byte), 1);
            if (got < 0) return READ_ERROR;
            return got == 0 ? END_OF_INPUT : static_cast<int>(byte);
        },
        password);
}

std::string_view question_text(Question question) {
    switch (question) {
        case Question::password:
            break;
        case Question::password_after_empty:
            return "An empty password is refused; type one.\nPassword: ";
        case Question::password_after_mismatch:
            return "The passwords typed differ; type them again.\nPassword: ";
        case Question::repeat:
            return "Repeat the password: ";
    }
    return "Password: ";
}

LineResult ask_questions(const AskQuestion& ask, PasswordBuffer& password, PasswordBuffer* repeat) {
    for (int attempt = 1;; ++attempt) {
        LineResult result =
            ask(attempt == 1 ? Question::password : Question::password_after_mismatch, password);
        while (result == LineResult::ok && password.view().empty()) {
            result = ask(Question::password_after_empty, password);
        }
        if (result != LineResult::ok || repeat == nullptr) return result;
        result = ask(Question::repeat, *repeat);
        if (result != LineResult::ok || password.view() == repeat->view()) return result;
        if (attempt == PROMPT_ATTEMPTS) return LineResult::answers_differ;
    }
}

namespace {

// Why the source named by QUORVEL_PASSWORD_FROM gave no password, with the system's error.
struct SourceFailure {
    PasswordTrouble trouble = PasswordTrouble::unreadable;
    int error = 0;
};

LineResult failed(SourceFailure& failure, PasswordTrouble trouble, int error = 0) {
    failure = {trouble, error};
    return LineResult::unreadable;
}

LineResult read_from_environment(std::string_view name, PasswordBuffer& password,
                                 SourceFailure& failure) {
    const char* value = environment_value(name);
    if (value == nullptr) return failed(failure, PasswordTrouble::variable_unset);
    const std::string_view text(value);
    std::size_t at = 0;
    return read_password_line(
        [&] { return at < text.size() ? static_cast<unsigned char>(text[at++]) : END_OF_INPUT; },
        password);
}

// Reads a line from the open descriptor `fd`, saying why when a read fails.
LineResult read_line_from(int fd, PasswordBuffer& password, SourceFailure& failure) {
    errno = 0;
    const LineResult result = read_password_line(fd, password);
    if (result == LineResult::unreadable)
        return failed(failure, PasswordTrouble::unreadable, errno);
    return result;
}

// Why the descriptor `fd` may not give the password of a run whose input is `input`, if it
// may not: one the program opened itself (the folder lock, the probed input) is no source the
// user named, and the input's own would take bytes the archiver is to read.
std::optional<PasswordTrouble> descriptor_refused(int fd, const std::filesystem::path& input) {
    if (!given_at_start(fd)) return PasswordTrouble::not_given;
    if (files::leads_to_open_file(input, fd)) return PasswordTrouble::is_input;
    return std::nullopt;
}

// True when `fd` reads the file or pipe the run's own messages go to (standard output or
// error, as given at the start): its first line would be one of them. A terminal the prompt
// shares with them is no such file.
bool reads_own_messages(int fd) {
    if (files::is_terminal(fd)) return false;
    const auto read = files::identity_of(fd);
    if (!read) return false;
    for (const int messages : {1, 2}) {
        if (given_at_start(messages) && files::identity_of(messages) == read) return true;
    }
    return false;
}

// How a password file's text is written, as its byte-order mark says.
enum class TextForm { bytes, utf16_little_endian, utf16_big_endian };

// A password file's bytes, one at a time, read so that nothing after the line end is taken
// from a pipe; those of a byte-order mark skipped, and the form they mark kept.
class FileBytes {
public:
    explicit FileBytes(int fd) : fd_(fd) { look_for_mark(); }

    TextForm form() const { return form_; }

    // The next byte after the mark, END_OF_INPUT or READ_ERROR.
    int next() {
        if (replayed_ < peeked_) return bytes_[replayed_++];
        return read_byte();
    }

private:
    int read_byte() {
        unsigned char byte = 0;
        const long got = read_descriptor(fd_, reinterpret_cast<char*>(&byte), 1);
        if (got < 0) return READ_ERROR;
        return got == 0 ? END_OF_INPUT : static_cast<int>(byte);
    }

    // Reads as long as the bytes may still begin a mark: UTF-8's (EF BB BF), which is dropped,
    // or UTF-16's (FF FE, FE FF). Bytes that begin none stay to be read as the password's.
    void look_for_mark() {
        static constexpr std::array<std::pair<std::string_view, TextForm>, 3> MARKS{{
            {"\xEF\xBB\xBF", TextForm::bytes},
            {"\xFF\xFE", TextForm::utf16_little_endian},
            {"\xFE\xFF", TextForm::utf16_big_endian},
        }};
        for (bool may_be_mark = true; may_be_mark && peeked_ < bytes_.size();) {
            bytes_[peeked_++] = read_byte();
            may_be_mark = false;
            for (const auto& [mark, form] : MARKS) {
                if (!begins(mark)) continue;
                if (peeked_ == mark.size()) {
                    form_ = form;
                    replayed_ = peeked_;
                    return;
                }
                may_be_mark = true;
            }
        }
    }

    bool begins(std::string_view mark) const {
        if (peeked_ > mark.size()) return false;
        for (std::size_t i = 0; i < peeked_; ++i) {
            if (bytes_[i] != static_cast<unsigned char>(mark[i])) return false;
        }
        return true;
    }

    int fd_;
    std::array<int, 3> bytes_{};
    std::size_t peeked_ = 0;
    std::size_t replayed_ = 0;
    TextForm form_ = TextForm::bytes;
};

// Reads the first line of UTF-16 text from `bytes` and puts it into `password` in the bytes a
// typed password has (assign_typed_form).
LineResult read_utf16_line(FileBytes& bytes, TextForm form, PasswordBuffer& password) {
    // A line of a password that fits takes at most one unit per byte, and two more for CR LF.
    std::array<char16_t, PasswordBuffer::CAPACITY + 1> units{};
    std::size_t count = 0;
    LineResult result = LineResult::ok;
    for (;;) {
        const int first = bytes.next();
        const int second = first < 0 ? first : bytes.next();
        if (first == READ_ERROR || second == READ_ERROR) {
            result = LineResult::unreadable;
            break;
        }
        if (first == END_OF_INPUT || second == END_OF_INPUT) break;  // an odd last byte is no unit
        const auto unit = static_cast<char16_t>(
            form == TextForm::utf16_little_endian ? first | (second << 8) : (first << 8) | second);
        if (unit == u'\n') break;
        if (count == units.size()) {
            result = LineResult::too_long;
            break;
        }
        units[count++] = unit;
    }
    if (count > 0 && units[count - 1] == u'\r') --count;
    if (result == LineResult::ok && !assign_typed_form({units.data(), count}, password)) {
        result = LineResult::too_long;
    }
    secure_wipe(std::as_writable_bytes(std::span(units)));
    if (result == LineResult::ok && !password_length_allowed(password.view().size())) {
        return LineResult::too_long;
    }
    return result;
}

// Reads the password line of a password file as Windows editors write it too: after a UTF-8
// byte-order mark, which is skipped, or as UTF-16 text with its mark.
LineResult read_file_line(int fd, PasswordBuffer& password, SourceFailure& failure) {
    errno = 0;
    FileBytes bytes(fd);
    const LineResult result = bytes.form() == TextForm::bytes
                                  ? read_password_line([&] { return bytes.next(); }, password)
                                  : read_utf16_line(bytes, bytes.form(), password);
    if (result == LineResult::unreadable)
        return failed(failure, PasswordTrouble::unreadable, errno);
    return result;
}

LineResult read_from_file(std::string_view path, const std::filesystem::path& input,
                          PasswordBuffer& password, SourceFailure& failure) {
    if (path.empty()) return failed(failure, PasswordTrouble::file_unopened, ENOENT);
    // A port or a console opened for a file could wait for ever, or act on the device.
    if (files::names_device(argument_path(path))) return failed(failure, PasswordTrouble::device);
    // Named as the command line's file names are: on Windows by its Unicode name.
    if (const auto named = files::descriptor_named(argument_path(path))) {
        if (const auto refused = descriptor_refused(*named, input))
            return failed(failure, *refused);
    }
    const int fd = open_password_file(argument_path(path));
    if (fd < 0) return failed(failure, PasswordTrouble::file_unopened, errno);
    if (reads_own_messages(fd)) {
        close_descriptor(fd);
        return failed(failure, PasswordTrouble::is_output);
    }
    warn::secret_file_exposed("password file", path, files::exposure_of(fd));
    const LineResult result = read_file_line(fd, password, failure);
    close_descriptor(fd);
    return result;
}

LineResult read_from_descriptor(std::string_view number, const std::filesystem::path& input,
                                PasswordBuffer& password, SourceFailure& failure) {
    int fd = -1;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), fd);
    if (number.empty() || error != std::errc() || end != number.data() + number.size() || fd < 0) {
        return failed(failure, PasswordTrouble::bad_descriptor);
    }
    if (const auto refused = descriptor_refused(fd, input)) return failed(failure, *refused);
    if (reads_own_messages(fd)) return failed(failure, PasswordTrouble::is_output);
    return read_line_from(fd, password, failure);
}

LineResult read_from_terminal(CipherMode mode, PasswordBuffer& password, SourceFailure& failure) {
    PasswordBuffer repeat;
    const LineResult result =
        ask_on_terminal(password, mode == CipherMode::decrypt ? nullptr : &repeat);
    if (result == LineResult::no_terminal) return failed(failure, PasswordTrouble::no_terminal);
    return result;
}

LineResult read_from_named_source(std::string_view source, CipherMode mode,
                                  const std::filesystem::path& input, PasswordBuffer& password,
                                  SourceFailure& failure) {
    constexpr std::string_view ENV = "env:", FILE = "file:", FD = "fd:";
    if (source.starts_with(ENV)) {
        return read_from_environment(source.substr(ENV.size()), password, failure);
    }
    if (source.starts_with(FILE)) {
        return read_from_file(source.substr(FILE.size()), input, password, failure);
    }
    if (source.starts_with(FD)) {
        return read_from_descriptor(source.substr(FD.size()), input, password, failure);
    }
    if (source == "tty") return read_from_terminal(mode, password, failure);
    return failed(failure, PasswordTrouble::unknown_form);
}

// Reads the password from `source`, a value of QUORVEL_PASSWORD_FROM. A source that gives
// nothing (an empty file or variable, an empty first line or one holding only a CR, a
// descriptor at its end, an empty answer) counts as unreadable: a command that printed nothing into
// `3< <(...)` must not become an empty password. Only a typed argument "" is an empty password.
LineResult read_from_source(std::string_view source, CipherMode mode,
                            const std::filesystem::path& input, PasswordBuffer& password,
                            SourceFailure& failure) {
    const LineResult result = read_from_named_source(source, mode, input, password, failure);
    // A lone CR is an empty line too: the line end of an editor that ends lines with CR, or a
    // CR LF cut short.
    if (result == LineResult::ok && (password.view().empty() || password.view() == "\r")) {
        return failed(failure, PasswordTrouble::empty);
    }
    return result;
}

}  // namespace

Step check_password_argument(std::string_view argument) {
    if (password_length_allowed(argument.size())) return Done{};
    return say::password_too_long();
}

std::optional<std::filesystem::path> password_file(std::string_view argument) {
    constexpr std::string_view FILE = "file:";
    const auto source = password_source_setting();
    if (argument != PASSWORD_FROM_SOURCE || !source || !source->starts_with(FILE)) {
        return std::nullopt;
    }
    return argument_path(std::string_view(*source).substr(FILE.size()));
}

Step resolve_password(std::string_view argument, CipherMode mode,
                      const std::filesystem::path& input, PasswordBuffer& password) {
    const auto source = password_source_setting();
    if (argument != PASSWORD_FROM_SOURCE || !source) {
        if (const Step checked = check_password_argument(argument); checked.failed()) {
            return checked;
        }
        if (!password.assign(argument)) return say::password_too_long();
        return Done{};
    }
    SourceFailure failure;
    const LineResult result = read_from_source(*source, mode, input, password, failure);
    if (result == LineResult::ok) return Done{};
    password.wipe();
    switch (result) {
        case LineResult::too_long:
            return say::password_too_long();
        case LineResult::answers_differ:
            return say::passwords_differ();
        default:
            return say::password_unreadable(*source, failure.trouble, failure.error);
    }
}

}  // namespace quorvel
