/*
 * Splits the argument views into input, output, password and what follows it, pairing each file
 * name as typed with the path it names.
 */
#include "internal/arguments.h"

#include "app/process/command_line.h"

namespace quorvel {

namespace {

NamedFile named(std::string_view typed) {
    return {typed, argument_path(typed)};
}

}  // namespace

std::optional<RunArguments> read_run_arguments(std::span<const std::string_view> args) {
    if (args.size() <= PASSWORD_POSITION) return std::nullopt;
    const auto after_password = args.subspan(PASSWORD_POSITION + 1);
    RunArguments arguments{named(args[0]), named(args[1]), args[PASSWORD_POSITION], std::nullopt,
                           after_password};
    // Only a lone word after the password names a key file; with two or more, none is taken.
    if (after_password.size() == 1) arguments.key_file = named(after_password[0]);
    return arguments;
}

}  // namespace quorvel
