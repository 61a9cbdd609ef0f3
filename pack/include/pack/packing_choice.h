// Whether the bytes 7-Zip is about to pack are worth compressing. Photos, video, music,
// archives and encrypted files do not compress: 7-Zip's default level spends minutes on them
// and makes a slightly larger archive than its store method does in a fraction of a second.
// Samples of the input, compressed with zlib at its fastest level, tell the two kinds apart.
// Nothing here prints, makes a file or waits on one; every failure to read is a file skipped.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::pack {

// 7-Zip's switch for its store method: the files go into the archive as they are.
inline constexpr std::string_view STORE_SWITCH = "-mx0";

// Input whose samples zlib shrinks by less than this share is stored (see docs/DEVELOPING.md,
// "Stored or compressed", for the measurements behind the figure).
inline constexpr double STORE_BELOW_SAVING = 0.03;

// How much of an input the judgement reads, and how far a folder's walk goes: a folder of a
// million files or a link loop ends the walk at a limit, and what was seen by then is judged.
struct JudgementLimits {
    std::size_t samples = 16;                      // spread evenly over the bytes to be packed
    std::size_t sample_size = 16 * 1024;           // bytes in each, across files in a folder
    std::size_t max_entries = 200'000;             // names a folder's walk looks at
    std::chrono::milliseconds max_walk_time{250};  // spent walking a folder
};

// What the samples of an input showed.
struct Judgement {
    std::uint64_t sampled = 0;     // bytes read from the input
    std::uint64_t compressed = 0;  // what zlib made of them

    // True when bytes were read and zlib saved less than STORE_BELOW_SAVING of them.
    [[nodiscard]] bool store() const;
};

// Samples `input` as 7-Zip would pack it: a file (a link followed) read at evenly spaced
// places; for a folder, its regular files (links followed, in the walk's order) taken as one
// stream weighted by their sizes, so that a sample falls in a file as often as its bytes are
// a share of the whole. Anything else, an entry that vanished or cannot be read, and whatever
// turns out not to be a regular file once open, is skipped; opening never waits (a FIFO, a
// device). Nothing read, for an empty or unreadable input, is a Judgement of zero bytes.
[[nodiscard]] Judgement judge(const std::filesystem::path& input,
                              const JudgementLimits& limits = {});

// True when `word`, a 7-Zip switch, chooses the compression method or its level: -mx, -mx5,
// -mx=9, -m0=LZMA2, -m1=..., -mm=Deflate, in any case of letters. The user's choice then stands.
[[nodiscard]] bool chooses_compression(std::string_view word);

// The switches to pack `input` with: `user_switches` as they are, followed by STORE_SWITCH
// when none of them chooses_compression and judge(input).store().
[[nodiscard]] std::vector<std::string> packing_switches(const std::filesystem::path& input,
                                                        std::span<const std::string> user_switches);

}  // namespace quorvel::pack
