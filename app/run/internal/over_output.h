// Whether a decryption's extraction would write over the file or folder the user named as the
// output: `quorvel plan.qv plan.txt secret`, meant as an encryption of the newer plan.txt,
// would otherwise replace it with the archive's older copy.
#pragma once

#include <filesystem>
#include <span>
#include <string>

namespace quorvel {

enum class OutputOverlap {
    apart,    // nothing extracted lands on the output, or it does not exist
    written,  // an entry of the archive would replace the output or a file inside it
    unknown,  // the archiver's listing failed: extraction goes ahead and says what it finds
};

// Looks at the existing `output` (as the user named it) against 7-Zip's own listing of
// `archive`, the entries placed where the user's extraction `switches` put them (-oDIR). An
// entry whose place is the output, or one inside an output that is a folder, writes over it;
// an -ao switch other than -aoa keeps existing files, so nothing is written over then. The
// listing goes to a private file of the run's in the current folder, never to standard
// output, and the file goes with the call.
[[nodiscard]] OutputOverlap extraction_overlap(const std::filesystem::path& archiver,
                                               const std::filesystem::path& archive,
                                               std::span<const std::string> switches,
                                               const std::filesystem::path& output);

}  // namespace quorvel
