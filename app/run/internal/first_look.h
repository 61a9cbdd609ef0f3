// The arguments looked at before a run starts: a question about the program itself, and the
// likely mistakes that a run would otherwise take in silence. Warnings go to standard error
// (app/messages/warnings.h); standard output stays as it is without them.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "app/messages/outcome.h"
#include "internal/arguments.h"

namespace quorvel {

// The outcome of a run whose answer is the text it printed (the help, a listing): done, or a
// failure when that text was not written, to a full disk, a pipe whose reader is gone or a
// standard output that was closed.
[[nodiscard]] RunOutcome answered();

// The outcome of a run that only answers a question, when `args` is one of them alone:
// "--help" or "-h" (the help) and "--version" (the version): done, or failed when the answer
// could not be written. nullopt for any other arguments.
[[nodiscard]] std::optional<RunOutcome> answer_question(std::span<const std::string_view> args);

// Warns about the password "-" taken as itself (QUORVEL_PASSWORD_FROM unset) and about the
// arguments after the password that five or more arguments leave unused.
void warn_about_arguments(const RunArguments& args);

}  // namespace quorvel
