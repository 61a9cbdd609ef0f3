#include "internal/over_output.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/messages/messages.h"
#include "app/process/archiver.h"
#include "app/run/archiver_switches.h"
#include "app/signals/temporary_file.h"
#include "container/file_stream.h"
#include "files/files.h"

namespace quorvel {

namespace {

namespace fs = std::filesystem;

// The listing file's name before its random part.
constexpr std::string_view LISTING_PREFIX = ".quorvel-list-";

bool exists_here(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// The folder the extraction writes into: the last -o switch's, else the current folder.
fs::path extraction_folder(std::span<const std::string> switches) {
    fs::path folder = ".";
    for (const std::string& word : switches) {
        if (names_output_folder(word) && word.size() > 2) folder = fs::path(word.substr(2));
    }
    return folder;
}

// True when an -ao switch (overwrite mode) other than -aoa keeps every existing file.
bool keeps_existing_files(std::span<const std::string> switches) {
    return std::ranges::any_of(switches, [](const std::string& word) {
        std::string lower(word);
        std::ranges::transform(lower, lower.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return lower.starts_with("-ao") && lower != "-aoa";
    });
}

// The switches for the listing: the user's (an -x! that leaves a file out, say), but an -o,
// which only extraction uses, and the -bs switches that would quiet the listing itself.
std::vector<std::string> listing_switches(std::span<const std::string> switches) {
    std::vector<std::string> kept;
    std::ranges::copy_if(switches, std::back_inserter(kept), [](const std::string& word) {
        const bool quiets = word.size() > 2 && (word[1] == 'b' || word[1] == 'B') &&
                            (word[2] == 's' || word[2] == 'S');
        return !names_output_folder(word) && !quiets;
    });
    return kept;
}

// The whole of a file of the run's, read back.
std::optional<std::string> read_whole(const fs::path& path) {
    auto file = InputFile::open(path, files::FinalLink::refuse);
    if (!file) return std::nullopt;
    std::string text;
    std::uint8_t chunk[16384];
    while (true) {
        const auto got = file->read(chunk);
        if (!got) return std::nullopt;
        if (*got == 0) return text;
        text.append(reinterpret_cast<const char*>(chunk), *got);
    }
}

// The archiver's technical listing (l -slt) of `archive`; nullopt when it fails.
std::optional<std::string> listing_of(const fs::path& archiver, const fs::path& archive,
                                      std::span<const std::string> switches) {
    files::Descriptor fd;
    const auto owner = TemporaryFile::make_private_beside(archive, LISTING_PREFIX, fd);
    if (!owner) return std::nullopt;
    const ProcessResult listed = list_into(archiver, archive, listing_switches(switches), fd.get());
    fd = files::Descriptor();
    if (!listed.succeeded()) return std::nullopt;
    return read_whole(owner->path());
}

// The entries' paths in a technical listing: each "Path = " line after the "----------" line
// (the one before it names the archive itself).
std::vector<std::string> entry_paths(std::string_view listing) {
    std::vector<std::string> paths;
    bool entries = false;
    while (!listing.empty()) {
        const std::size_t end = std::min(listing.find('\n'), listing.size());
        std::string_view line = listing.substr(0, end);
        listing.remove_prefix(std::min(end + 1, listing.size()));
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line == "----------") entries = true;
        constexpr std::string_view PATH = "Path = ";
        if (entries && line.starts_with(PATH)) paths.emplace_back(line.substr(PATH.size()));
    }
    return paths;
}

// True when extracting `entry` into `folder` writes at `output` or inside it: the entry's place,
// or a folder on the way to it below `folder`, is the output. `seen` holds the places already
// found apart.
bool lands_on(const fs::path& folder, const fs::path& entry, const fs::path& output,
              std::set<fs::path>& seen) {
    for (fs::path place = (folder / entry).lexically_normal(); place.has_relative_path();
         place = place.parent_path()) {
        if (place == folder.lexically_normal() || !seen.insert(place).second) return false;
        std::error_code error;
        if (exists_here(place) && fs::equivalent(place, output, error)) return true;
        if (place == place.parent_path()) return false;
    }
    return false;
}

}  // namespace

OutputOverlap extraction_overlap(const fs::path& archiver, const fs::path& archive,
                                 std::span<const std::string> switches, const fs::path& output) {
    if (!exists_here(output) || keeps_existing_files(switches)) return OutputOverlap::apart;
    const auto listing = listing_of(archiver, archive, switches);
    if (!listing) return OutputOverlap::unknown;
    const fs::path folder = extraction_folder(switches);
    std::set<fs::path> seen;
    for (const std::string& entry : entry_paths(*listing)) {
        if (lands_on(folder, fs::path(entry), output, seen)) return OutputOverlap::written;
    }
    return OutputOverlap::apart;
}

}  // namespace quorvel
