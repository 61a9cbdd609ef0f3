// What a decryption that fails leaves: after "Decrypt WRONG!" (a wrong password or key file,
// or a damaged file: every truncation and flipped byte) nothing, unless QUORVEL_KEEP_UNVERIFIED=1
// asks to keep the decrypted archive, privately; after "Error unpack file" the verified archive,
// for the user to look into. Nothing is extracted either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <vector>

#include "cli/cli_fixture.h"
#include "cli/file_checks.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

class KeptOnPurposeTest : public CliTest {};

const std::string WRONG = "Decrypt process start!\nDecrypt WRONG!\n";

// A wrong password and a damaged file leave the folder as it was, so the next encryption there
// goes through; the check's hint names the variable that would have kept the archive.
TEST_F(KeptOnPurposeTest, AFailedCheckLeavesTheFolderAsItWas) {
    write_file(enc() / "plan.txt", "some plans");
    ASSERT_EQ(run({"plan.txt", "plan.qv", "right"}, enc()).exit_code, 0);
    Bytes damaged = read_file(enc() / "plan.qv");
    damaged[damaged.size() / 2] ^= 0x01;
    const struct {
        const char* label;
        Bytes encrypted;
        const char* password;
    } cases[] = {
        {"a wrong password", read_file(enc() / "plan.qv"), "wrong"},
        {"a damaged file", damaged, "right"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto folder = fresh_folder();
        write_file(folder / "plan.qv", c.encrypted);
        write_file(folder / "notes.txt", "my notes");
        const FolderRecord before = record_folder(folder);
        RunOptions opts = options();
        opts.errors = ErrorSink::pipe;
        const auto result = run_program({"plan.qv", "x", c.password}, folder, opts);
        EXPECT_EQ(result.output, WRONG);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_NE(result.errors.find("QUORVEL_KEEP_UNVERIFIED=1"), std::string::npos)
            << result.errors;
        EXPECT_EQ(folder_changes(before, record_folder(folder)), "");
        const auto next = run({"notes.txt", "notes.qv", "pw"}, folder);
        EXPECT_EQ(next.output, encrypt_output("notes.txt"));
        EXPECT_EQ(next.exit_code, 0);
    }
}

// QUORVEL_KEEP_UNVERIFIED=1 keeps what a failed check decrypted, under the archive's name and
// readable by its owner only, and says so on standard error; standard output is as without it.
// Any other value keeps nothing.
TEST_F(KeptOnPurposeTest, KeepUnverifiedKeepsTheArchivePrivately) {
    write_file(enc() / "plan.txt", "some plans");
    ASSERT_EQ(run({"plan.txt", "plan.qv", "right"}, enc()).exit_code, 0);
    for (const char* value : {"1", "yes"}) {
        SCOPED_TRACE(value);
        const auto folder = fresh_folder();
        RunOptions opts = options();
        opts.errors = ErrorSink::pipe;
        opts.environment = {{"QUORVEL_KEEP_UNVERIFIED", value}};
        const auto result = run_program({(enc() / "plan.qv").string(), "x", "wrong"}, folder, opts);
        EXPECT_EQ(result.output, WRONG);
        EXPECT_EQ(result.exit_code, 1);
        const bool kept = std::string(value) == "1";
        ASSERT_EQ(exists(folder / TEMP_ARCHIVE), kept);
        if (!kept) continue;
        EXPECT_EQ(mode_of(folder / TEMP_ARCHIVE) & 0077u, 0u);
        EXPECT_NE(result.errors.find("'quorvelxxxfilo.7z' was kept"), std::string::npos)
            << result.errors;
    }
}

// "Error unpack file" keeps the archive that passed its check, as it always has.
TEST_F(KeptOnPurposeTest, AFailedExtractionKeepsTheVerifiedArchive) {
    write_file(enc() / "plan.txt", "some plans");
    ASSERT_EQ(run({"plan.txt", "plan.qv", "right"}, enc()).exit_code, 0);
    const auto folder = fresh_folder();
    const auto result = run({(enc() / "plan.qv").string(), "x", "right"}, folder,
                            stand_in_archiver("failing-bin", FAILING_ARCHIVER));
    EXPECT_EQ(result.output, DECRYPT_OK + "Error unpack file \n");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(exists(folder / TEMP_ARCHIVE));
    EXPECT_FALSE(exists(folder / "plan.txt"));
}

// Every truncation of an encrypted file, and a flipped byte anywhere, fails verification:
// "Decrypt WRONG!", status 1, and nothing is extracted. Over a thousand runs: they go a few at
// a time, each in a folder of its own (a run locks its folder), since a run is mostly the
// program's start and end (under the sanitizers about 80 ms, most of it the leak check at
// exit), which one run after another would leave a core idle for.
TEST_F(KeptOnPurposeTest, TruncatedOrDamagedFilesFailVerification) {
    write_file(enc() / "plan.txt", random_bytes(1200, 44));
    const auto copying = copying_archiver();
    ASSERT_EQ(run({"plan.txt", "plan.qv", "pw"}, enc(), copying).exit_code, 0);
    const auto encrypted = read_file(enc() / "plan.qv");
    ASSERT_GT(encrypted.size(), 265u + 3 * 256);

    std::vector<Bytes> damaged;
    for (std::size_t length = 9; length <= 265 + 3 * 256; ++length) {
        damaged.emplace_back(encrypted.begin(),
                             encrypted.begin() + static_cast<std::ptrdiff_t>(length));
    }
    for (std::size_t offset = 9; offset < encrypted.size(); offset += 37) {
        damaged.push_back(encrypted);
        damaged.back()[offset] ^= 0x20;
    }
    constexpr std::size_t AT_ONCE = 4;
    std::vector<fs::path> folders;
    for (std::size_t i = 0; i < AT_ONCE; ++i) folders.push_back(fresh_folder());
    RunOptions opts = options(copying);
    opts.errors = ErrorSink::pipe;  // a cause and a hint for each run: not for the test's log
    for (std::size_t first = 0; first < damaged.size(); first += AT_ONCE) {
        const std::size_t count = std::min(AT_ONCE, damaged.size() - first);
        std::deque<RunningProgram> running;
        for (std::size_t i = 0; i < count; ++i) {
            write_file(folders[i] / "damaged.qv", damaged[first + i]);
            running.emplace_back(std::vector<std::string>{"damaged.qv", "x", "pw"}, folders[i],
                                 opts);
        }
        for (std::size_t i = 0; i < count; ++i) {
            const auto result = running[i].finish();
            const auto size = damaged[first + i].size();
            ASSERT_EQ(result.output, WRONG) << size;
            ASSERT_EQ(result.exit_code, 1);
            ASSERT_FALSE(exists(folders[i] / "extracted.bin"));
            ASSERT_FALSE(exists(folders[i] / TEMP_ARCHIVE)) << size;
        }
    }
}

}  // namespace
}  // namespace quorvel::test
