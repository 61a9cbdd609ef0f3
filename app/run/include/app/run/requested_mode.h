// Which mode a run goes in. By default the input decides: one that begins with the signature
// is decrypted, anything else encrypted. QUORVEL_MODE asks for a mode instead, for a file whose
// signature was damaged (decrypt) or a file of one's own that happens to begin with the
// signature (encrypt), or only whether an encrypted file still opens and what it holds (test,
// list), without extracting anything.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "app/messages/outcome.h"
#include "app/messages/run_mode.h"
#include "container/format.h"

namespace quorvel {

inline constexpr std::string_view MODE_VARIABLE = "QUORVEL_MODE";

// The mode QUORVEL_MODE asks for, nullopt when it is unset (the input decides). Any value but
// "encrypt", "decrypt", "test" and "list" (an empty one included) fails after printing
// "Error! QUORVEL_MODE holds '...'; ...": the run must then stop before anything is touched.
[[nodiscard]] OrReported<std::optional<RunMode>> requested_mode();

// The mode of a run that asked for `requested` and whose input probed as `probed`, after
// printing what the run says about its input: the probe's own message when the input decides,
// "Crypt run" for any readable input that is to be encrypted, nothing for one to be decrypted,
// tested or listed. Fails after printing why when the run cannot go that way: the input does
// not open ("Error! File '...' not found.", `open_error` its cause) or, asked for anything but
// encryption, it has no signature.
[[nodiscard]] OrReported<RunMode> mode_for_input(std::optional<RunMode> requested, InputKind probed,
                                                 int open_error,
                                                 const std::filesystem::path& input);

}  // namespace quorvel
