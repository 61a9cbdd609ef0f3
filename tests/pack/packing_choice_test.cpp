// The judgement's contract: which switches are the user's choice of compression, how much of
// an input it reads, and that its samples stand for the whole input.
#include "pack/packing_choice.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace quorvel::pack {
namespace {

namespace fs = std::filesystem;
using test::random_bytes;
using test::ScratchDir;
using test::write_file;

constexpr std::size_t MIB = 1024 * 1024;

TEST(PackingChoiceTest, OnlySwitchesThatChooseMethodOrLevelAreTheUsersChoice) {
    for (const char* word : {"-mx", "-mx0", "-mx9", "-MX5", "-mx=1", "-m0=LZMA2", "-M1=BCJ2",
                             "-m0=Copy", "-mm=Deflate", "-MM=Copy"}) {
        EXPECT_TRUE(chooses_compression(word)) << word;
    }
    // Threads, solid blocks, header compression and encryption, timestamps, filters, the
    // archive's type, files left out: none says how hard to compress.
    for (const char* word : {"-mmt", "-mmt=2", "-ms=off", "-mhc=off", "-mhe=on", "-mtc=on",
                             "-mf=off", "-m", "-t7z", "-tzip", "-x!*.bak", "-r", "-mmf=bt2"}) {
        EXPECT_FALSE(chooses_compression(word)) << word;
    }
}

// A large input costs its samples only, however large; a small one is read whole.
TEST(PackingChoiceTest, ReadsTheSamplesOfALargeInputAndASmallOneWhole) {
    ScratchDir dir;
    write_file(dir / "sparse", "");
    fs::resize_file(dir / "sparse", std::uint64_t{4} << 30);
    write_file(dir / "small", random_bytes(100'000, 2));
    const JudgementLimits limits;
    EXPECT_EQ(judge(dir / "sparse").sampled, limits.samples * limits.sample_size);
    EXPECT_EQ(judge(dir / "small").sampled, 100'000u);
    EXPECT_TRUE(judge(dir / "small").store());
    EXPECT_FALSE(judge(dir / "sparse").store());
}

// Half zeros and half random bytes, in either order: the samples see both halves alike.
TEST(PackingChoiceTest, SamplesSpreadOverTheWholeInput) {
    ScratchDir dir;
    const auto zeros = test::Bytes(4 * MIB);
    const auto random = random_bytes(4 * MIB, 3);
    for (const bool zeros_first : {true, false}) {
        SCOPED_TRACE(zeros_first ? "zeros first" : "random bytes first");
        auto bytes = zeros_first ? zeros : random;
        const auto& second = zeros_first ? random : zeros;
        bytes.insert(bytes.end(), second.begin(), second.end());
        write_file(dir / "half", bytes);
        const Judgement judgement = judge(dir / "half");
        const double share =
            static_cast<double>(judgement.compressed) / static_cast<double>(judgement.sampled);
        EXPECT_NEAR(share, 0.5, 0.1);
    }
}

// A folder's walk stops at its limit of names; what it saw by then is judged.
TEST(PackingChoiceTest, AFoldersWalkEndsAtItsLimit) {
    ScratchDir dir;
    fs::create_directory(dir / "many");
    for (std::uint32_t i = 0; i < 300; ++i) {
        write_file(dir / "many" / std::to_string(i), random_bytes(500, i));
    }
    JudgementLimits limits;
    EXPECT_EQ(judge(dir / "many", limits).sampled, 150'000u);
    limits.max_entries = 10;
    EXPECT_EQ(judge(dir / "many", limits).sampled, 5'000u);
}

}  // namespace
}  // namespace quorvel::pack
