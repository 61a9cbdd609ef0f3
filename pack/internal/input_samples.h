// The bytes a judgement reads: the regular files 7-Zip would pack for an input, and samples
// of them taken as one stream.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "pack/packing_choice.h"

namespace quorvel::pack {

struct FileToPack {
    std::filesystem::path path;
    std::uint64_t size = 0;  // as the walk saw it
};

// The input itself when it leads to a regular file; for a folder, the regular files under it,
// links followed (a linked folder already entered is not entered again), entries that cannot
// be read or are no regular file left out, until the walk has looked at `limits.max_entries`
// names or spent `limits.max_walk_time`. Nothing for anything else.
[[nodiscard]] std::vector<FileToPack> files_to_pack(const std::filesystem::path& input,
                                                    const JudgementLimits& limits);

// Reads `limits.samples` samples of `limits.sample_size` bytes, evenly spaced over the files
// taken end to end, and hands each to `take`; the whole stream in samples when it is no
// longer than their total. A sample runs on into the next files when one ends; a file that
// does not open, or is no regular file once open, is skipped, so a sample may come up short.
void read_samples(std::span<const FileToPack> files, const JudgementLimits& limits,
                  const std::function<void(std::span<const std::uint8_t>)>& take);

}  // namespace quorvel::pack
