// A name as the messages show it, for the messages room's own sources.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "console/console.h"

namespace quorvel::say {

// `name` between single quotes, its control characters escaped (printable_name). Appended
// piece by piece: "'" + std::string&& trips a false -Wrestrict in GCC 12.
inline std::string quoted_name(std::string_view name) {
    std::string text = "'";
    text += printable_name(name);
    text += '\'';
    return text;
}

// Each of `names` as quoted_name() shows it, separated by ", ".
inline std::string quoted_list(std::span<const std::string_view> names) {
    std::string text;
    for (const auto name : names) {
        if (!text.empty()) text += ", ";
        text += quoted_name(name);
    }
    return text;
}

}  // namespace quorvel::say
