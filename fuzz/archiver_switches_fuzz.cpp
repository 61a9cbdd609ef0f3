// Fuzz target for the archiver switches a user sets in QUORVEL_PACK_SWITCHES or
// QUORVEL_UNPACK_SWITCHES: the first byte's two lowest bits pick the run's mode (0 encrypts,
// 1 decrypts, 2 tests, 3 lists), the rest is the variable's text.
// Checked for every input, besides the sanitizers' findings:
// - the text is taken exactly when each of its blank-separated words is taken alone, and then
//   the switches are those words in order; nothing is printed;
// - otherwise one line names the first word refused, after the mode's variable, with its
//   control characters escaped as every printed name has them, and holds no other control
//   character than its line break;
// - a refused switch is never passed on: no word taken holds a double quote (which 7-Zip on
//   Windows reads as quoting) or reads standard input or output, and none, when packing,
//   deletes the input, splits the archive into volumes or puts it under another name or folder,
//   and none, in a test or a listing, names an output folder (the dangers are listed here apart
//   from the parser's own code); extracting refuses double quotes and standard input and output
//   only, a test or a listing those and an output folder only;
// - how a switch is judged does not depend on the case of its letters.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/run/archiver_switches.h"
#include "console/console.h"
#include "fuzz_support.h"

namespace quorvel::fuzz {

namespace {

std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    for (std::size_t at = 0; at <= text.size(); ++at) {
        if (at == text.size() || text[at] == ' ' || text[at] == '\t') {
            if (at > start) words.push_back(text.substr(start, at - start));
            start = at + 1;
        }
    }
    return words;
}

std::string lower_case(std::string_view word) {
    std::string lower;
    for (const char c : word)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

std::string swapped_case(std::string_view word) {
    std::string swapped;
    for (const char c : word) {
        const auto byte = static_cast<unsigned char>(c);
        swapped += static_cast<char>(std::isupper(byte) ? std::tolower(byte) : std::toupper(byte));
    }
    return swapped;
}

// What the run promises, switch by switch: each reaches the archiver as the one word it is;
// the archive and its files never go through the standard streams; when packing, the input
// stays, and the archive is one file at its own name in the current folder; a test or a
// listing makes nothing, not even the folder 7-Zip's test makes for -o.
bool breaks_a_promise(RunMode mode, std::string_view word) {
    if (word.find('"') != std::string_view::npos) return true;
    const std::string lower = lower_case(word);
    const std::string_view name = lower;
    if (name.starts_with("-si") || name.starts_with("-so")) return true;
    if (mode == RunMode::decrypt) return false;
    if (only_checks(mode)) return name.starts_with("-o");
    const bool renames = name.starts_with("-u") && name.find('!') != std::string_view::npos;
    return name.starts_with("-sdel") || name.starts_with("-v") || name.starts_with("-w") ||
           name.starts_with("-sfx") || name.starts_with("-saa") || renames;
}

// The switches parsed from `text`, nullopt when it is refused.
std::optional<std::vector<std::string>> parsed(RunMode mode, std::string_view text) {
    auto switches = parse_archiver_switches(mode, text);
    if (switches.failed()) return std::nullopt;
    return *switches;
}

// Whether `word` is taken as the only word of the variable, with the checks that need only it.
bool taken_alone(RunMode mode, std::string_view word) {
    const auto danger = danger_of_switch(mode, word);
    require(danger == danger_of_switch(mode, swapped_case(word)),
            "the case of a switch changes how it is judged");
    if (mode != RunMode::encrypt && word.starts_with('-')) {
        require(danger.has_value() == breaks_a_promise(mode, word),
                "extraction, a test or a listing refuses other switches than its dangers");
    }
    std::optional<std::vector<std::string>> switches;
    const std::string printed = printed_by([&] { switches = parsed(mode, word); });
    if (switches) {
        require(!breaks_a_promise(mode, word), "a switch that breaks a promise is passed on");
        require(switches->size() == 1 && switches->front() == word, "a word taken is changed");
        require(printed.empty(), "a word taken prints");
    }
    return switches.has_value();
}

}  // namespace

}  // namespace quorvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    using namespace quorvel::fuzz;
    if (size == 0) return 0;
    // 0 encrypts, 1 decrypts, 2 tests and 3 lists, in RunMode's order.
    const auto mode = static_cast<RunMode>(data[0] & 3);
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    const auto words = words_of(text);
    std::optional<std::string_view> first_refused;
    for (const auto word : words) {
        if (!taken_alone(mode, word) && !first_refused) first_refused = word;
    }

    std::optional<std::vector<std::string>> switches;
    const std::string printed = printed_by([&] { switches = parsed(mode, text); });
    if (!first_refused) {
        require(switches.has_value(), "a text of words each taken alone is refused");
        require(*switches == std::vector<std::string>(words.begin(), words.end()),
                "the switches are not the text's words in order");
        require(printed.empty(), "a text taken prints");
        return 0;
    }
    require(!switches.has_value(), "a text with a refused word is taken");
    const std::string_view variable =
        mode == RunMode::encrypt ? PACK_SWITCHES_VARIABLE : UNPACK_SWITCHES_VARIABLE;
    const std::string start = "Error! " + std::string(variable) + " holds '" +
                              printable_name(*first_refused) + "', which ";
    require(printed.starts_with(start) && printed.ends_with(".\n"),
            "the refusal does not name the first word refused");
    const bool raw_control = std::ranges::any_of(printed.substr(0, printed.size() - 1), [](char c) {
        return std::iscntrl(static_cast<unsigned char>(c)) != 0;
    });
    require(!raw_control, "a refusal prints a control character as it is");
    return 0;
}
