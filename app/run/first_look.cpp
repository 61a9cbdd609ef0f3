/*
 * Handles a lone help or version argument before any run starts, and warns about arguments the run
 * would otherwise take in silence. An answer counts as done only when its text was written to a
 * standard output the process started with.
 */
#include "internal/first_look.h"

#include <cstdlib>
#include <string>

#include "app/messages/help.h"
#include "app/messages/messages.h"
#include "app/messages/warnings.h"
#include "app/password/password_source.h"
#include "app/process/process.h"
#include "console/console.h"

namespace quorvel {

namespace {

constexpr int STANDARD_OUTPUT = 1;

}  // namespace

RunOutcome answered() {
    // Both checks are needed: the text must have been written, and descriptor 1 must have been
    // open when the process started.
    if (output_written() && given_at_start(STANDARD_OUTPUT)) return RunOutcome::done();
    return say::answer_not_written();
}

std::optional<RunOutcome> answer_question(std::span<const std::string_view> args) {
    if (args.size() != 1) return std::nullopt;
    if (args[0] == say::HELP_ARGUMENT || args[0] == say::SHORT_HELP_ARGUMENT) {
        say::help();
        return answered();
    }
    if (args[0] == say::VERSION_ARGUMENT) {
        say::version();
        return answered();
    }
    return std::nullopt;
}

void warn_about_arguments(const RunArguments& args) {
    // A dash password draws a warning only while PASSWORD_FROM_VARIABLE is unset.
    if (args.password == PASSWORD_FROM_SOURCE &&
        std::getenv(std::string(PASSWORD_FROM_VARIABLE).c_str()) == nullptr) {
        warn::password_is_dash();
    }
    if (args.after_password.size() > 1) warn::arguments_ignored(args.after_password);
}

}  // namespace quorvel
