#include "app/run/requested_mode.h"

#include <cstdlib>
#include <string>

#include "app/messages/messages.h"

namespace quorvel {

OrReported<std::optional<RunMode>> requested_mode() {
    const char* value = std::getenv(std::string(MODE_VARIABLE).c_str());
    if (value == nullptr) return std::optional<RunMode>();
    const std::string_view text(value);
    if (text == "encrypt") return std::optional(RunMode::encrypt);
    if (text == "decrypt") return std::optional(RunMode::decrypt);
    if (text == "test") return std::optional(RunMode::test);
    if (text == "list") return std::optional(RunMode::list);
    return say::mode_refused(MODE_VARIABLE, text);
}

OrReported<RunMode> mode_for_input(std::optional<RunMode> requested, InputKind probed,
                                   int open_error, const std::filesystem::path& input) {
    // Nothing to pack or decrypt: the archiver would only fail on it too.
    if (probed == InputKind::unopenable) return say::input_not_found(input, open_error);
    const RunMode by_input = probed == InputKind::encrypted ? RunMode::decrypt : RunMode::encrypt;
    const RunMode mode = requested.value_or(by_input);
    if (mode == RunMode::encrypt) {
        // An encrypted input asked to be encrypted is plain data, and is announced as such.
        say::crypt_run();
        return mode;
    }
    if (probed != InputKind::encrypted) return say::not_encrypted(input);
    return mode;
}

}  // namespace quorvel
