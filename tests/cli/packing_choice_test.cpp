// Data that does not compress is stored (7-Zip's -mx0), data that does is compressed as
// before, and a compression switch of the user's own decides alone: each input with the
// switches the archiver gets, seen through a stand-in that records its arguments.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <iostream>

#include "cli/cli_fixture.h"
#include "cli/file_checks.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

// Unit for input sizes: each 1 MiB input below is MIB bytes, and 4 * MIB is 4 MiB.
constexpr std::size_t MIB = 1024 * 1024;

// Writes its arguments, one a line, to args.txt in the run's folder, and a small archive.
const std::string RECORDING_ARCHIVER =
    "printf '%s\\n' \"$@\" > args.txt\n"
    "if [ \"$1\" = a ]; then printf archive > \"$2\"; fi";

// Letters, spaces and line ends in random order: compresses by about a third, as prose does
// by more.
std::string text(std::size_t size, std::uint32_t seed) {
    std::string result;
    for (const auto byte : random_bytes(size, seed)) {
        // 256 is a multiple of 32, so a uniform byte gives each pick equally: 0 to 25 are letters,
        // 26 to 30 spaces and 31 a line end. For example, byte 200 gives 200 % 32 = 8, the letter
        // 'i'.
        const int pick = byte % 32;
        result += pick < 26 ? static_cast<char>('a' + pick) : pick < 31 ? ' ' : '\n';
    }
    return result;
}

// Makes a real compressed input: 1 MiB of text is written beside the target, piped through the
// tool at its highest level into the target, and then removed, so only the compressed file
// remains.
void compress_with(const std::string& tool, const fs::path& target) {
    const fs::path source = target.string() + ".plain";
    write_file(source, text(MIB, 5));
    const std::string command =
        tool + " -9 -c '" + source.string() + "' > '" + target.string() + "'";
    // A nonzero exit status from the shell fails the case and prints the command that was run.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    fs::remove(source);
}

// The switches the archiver got after the fixed ones (-spd and -xr!...) and before "--".
std::vector<std::string> user_part(const fs::path& args_file) {
    std::vector<std::string> lines;
    std::string line;
    for (std::ifstream in(args_file); std::getline(in, line);) lines.push_back(line);
    // The user's switches start right after the first "-xr!" switch.
    const auto fixed_end = std::ranges::find_if(
        lines, [](const std::string& word) { return word.starts_with("-xr!"); });
    const auto end = std::ranges::find(lines, std::string("--"));
    // Either marker missing, or "--" before "-xr!", yields the single word "(no args)". That word
    // matches no expected list, so the case fails visibly. For example, the lines a, out, -spd,
    // -xr!x, -mx0, --, in give {"-mx0"}.
    if (fixed_end == lines.end() || end == lines.end() || fixed_end > end) return {"(no args)"};
    return {fixed_end + 1, end};
}

class PackingChoiceTest : public CliTest {};

TEST_F(PackingChoiceTest, WhatDoesNotCompressIsStoredUnlessTheUserChose) {
    // Asked once; the cases that need the unprivileged user are skipped when it is false.
    const bool nobody = can_become_nobody();
    const auto reachable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
    set_mode(root(), reachable);
    const std::string path = stand_in_archiver("recording-bin", RECORDING_ARCHIVER);
    set_mode(root() / "recording-bin", reachable);
    using Setup = std::function<void(const fs::path& in)>;
    // Every input built by this factory uses seed 11, so all "random bytes" cases get the same
    // bytes.
    const auto random_file = [](std::size_t size) {
        return [size](const fs::path& in) { write_file(in, random_bytes(size, 11)); };
    };
    const Setup random = random_file(MIB);
    const Setup text_file = [](const fs::path& in) { write_file(in, text(MIB, 7)); };
    const std::vector<std::string> none;
    const std::vector<std::string> store = {"-mx0"};
    // Each case names an input, builds it, gives the user's switches (empty means none) and lists
    // the switches expected after the fixed ones.
    const struct {
        const char* label;
        Setup setup;  // makes the input "in"
        std::string user_switches;
        std::vector<std::string> expected;
        bool as_nobody = false;
    } cases[] = {
        {"random bytes", random, "", store},
        {"gzip output", [](const fs::path& in) { compress_with("gzip", in); }, "", store},
        {"xz output", [](const fs::path& in) { compress_with("xz", in); }, "", store},
        {"text", text_file, "", none},
        {"zeros", [](const fs::path& in) { write_file(in, Bytes(MIB)); }, "", none},
        {"random bytes after a text header",
         [](const fs::path& in) {
             // A 4 KiB text start before 8 MiB of random bytes: the expected choice follows the
             // bulk of the bytes, not the first ones.
             auto bytes = to_bytes(text(4 * 1024, 3));
             const auto rest = random_bytes(8 * MIB, 4);
             bytes.insert(bytes.end(), rest.begin(), rest.end());
             write_file(in, bytes);
         },
         "", store},
        {"a sparse file of 4 GiB",
         [](const fs::path& in) {
             write_file(in, "");
             // 4 << 30 is 4 GiB; growing an empty file this way gives a sparse file that reads as
             // zeros, and zeros compress.
             fs::resize_file(in, std::uint64_t{4} << 30);
         },
         "", none},
        {"an empty file", [](const fs::path& in) { write_file(in, ""); }, "", none},
        {"an empty folder", [](const fs::path& in) { fs::create_directory(in); }, "", none},
        // Weighted by bytes, not by files: many small files of one kind, most bytes another.
        {"a folder mostly random by bytes, mostly text by files",
         [](const fs::path& in) {
             fs::create_directories(in / "notes");
             // 50 text files of 2000 bytes make 100,000 bytes, against 4 MiB of random bytes, so
             // storing is expected.
             for (std::uint32_t i = 0; i < 50; ++i) {
                 write_file(in / "notes" / (std::to_string(i) + ".txt"), text(2000, 100 + i));
             }
             write_file(in / "photo.jpg", random_bytes(4 * MIB, 12));
         },
         "", store},
        {"a folder mostly text by bytes, mostly random by files",
         [](const fs::path& in) {
             fs::create_directories(in / "keys");
             // Here the 50 small files are random (100,000 bytes), while the 4 MiB text file holds
             // most of the bytes, so no switch is expected.
             for (std::uint32_t i = 0; i < 50; ++i) {
                 write_file(in / "keys" / (std::to_string(i) + ".bin"), random_bytes(2000, i));
             }
             write_file(in / "book.txt", text(4 * MIB, 13));
         },
         "", none},
        // Neither waited on nor walked for ever.
        {"a folder with a FIFO nobody writes and a link to itself",
         [](const fs::path& in) {
             fs::create_directory(in);
             write_file(in / "data.bin", random_bytes(MIB, 14));
             // Nothing ever writes to this FIFO, so opening or reading it would block; the run is
             // still expected to finish.
             ASSERT_EQ(::mkfifo((in / "fifo").c_str(), 0644), 0);
             // "loop" points at its own folder, a cycle for any walk that follows links.
             fs::create_directory_symlink(".", in / "loop");
         },
         "", store},
        {"a folder whose files are all unreadable",
         [](const fs::path& in) {
             fs::create_directories(in / "sub");
             write_file(in / "a.bin", random_bytes(MIB, 15));
             write_file(in / "sub" / "b.bin", random_bytes(MIB, 16));
             // a.bin has no permissions and b.bin is readable only by its owner; run as nobody,
             // neither can be read, and no switch is expected.
             set_mode(in / "a.bin", fs::perms::none);
             set_mode(in / "sub" / "b.bin", fs::perms::owner_read);
         },
         "", none, true},
        {"random bytes, the user's level", random, "-mx5", {"-mx5"}},
        {"random bytes, the user's level in capitals", random, "-MX=9", {"-MX=9"}},
        {"random bytes, the user's method", random, "-m0=LZMA2", {"-m0=LZMA2"}},
        {"random bytes, the user's zip method",
         random,
         "-tzip -mm=Deflate",
         {"-tzip", "-mm=Deflate"}},
        {"random bytes, the user's default level", random, "-mx", {"-mx"}},
        {"text, stored by the user's choice", text_file, "-mx0", {"-mx0"}},
        {"random bytes, switches that choose no level",
         random,
         "-mmt=2 -ms=off -mhc=off",
         {"-mmt=2", "-ms=off", "-mhc=off", "-mx0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.as_nobody && !nobody) {
            std::cout << "[  SKIPPED ] " << c.label << ": cannot become the unprivileged user "
                      << "65534 (nobody) here\n";
            continue;
        }
        const auto folder = fresh_folder();
        // Full permissions let the run as nobody write args.txt and the output into the folder.
        set_mode(folder, fs::perms::all);
        c.setup(folder / "in");
        RunOptions run_options = options(path);
        if (!c.user_switches.empty()) {
            // Switches reach the program only through this variable; an empty entry leaves it
            // unset altogether.
            run_options.environment = {{"QUORVEL_PACK_SWITCHES", c.user_switches}};
        }
        // become_nobody runs in the child before the program starts.
        if (c.as_nobody) run_options.in_child = become_nobody;
        const auto result = run_program({"in", "out.qv", "pw"}, folder, run_options);
        EXPECT_EQ(result.output, encrypt_output("in"));
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(user_part(folder / "args.txt"), c.expected);
        // Nothing may be left in the folder besides what the listed outputs account for.
        EXPECT_EQ(leftovers(folder), std::vector<std::string>{});
        fs::remove_all(folder);
    }
}

}  // namespace
}  // namespace quorvel::test
