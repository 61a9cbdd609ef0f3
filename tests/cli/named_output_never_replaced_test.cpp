// A decryption never replaces the file or folder named as its output: the everyday slip of
// arguments the wrong way round (`quorvel plan.qv plan.txt secret`, meant as an encryption of
// the newer plan.txt) stops after the check, before anything is extracted, with the user's file
// as it was and no archive left. 7-Zip's own listing of the archive decides, with -oDIR taken
// into account; every other file is extracted as always, replacing one of the same name.
#include <gtest/gtest.h>

#include "cli/file_safety.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

const std::string NEWER = "newer plans, not yet encrypted";

std::string refused(const std::string& output) {
    return DECRYPT_OK + "Error! Output '" + output +
           "' exists, and extracting would write over it; nothing was extracted.\n";
}

class NamedOutputNeverReplacedTest : public FileSafetyTest {
protected:
    // The folder "docs" of the common files, holding a.txt, encrypted with "pw".
    const fs::path& docs_qv() {
        if (docs_qv_.empty()) {
            const auto folder = fresh_folder();
            put_common_files(folder);
            if (run({"docs", "docs.qv", "pw"}, folder).exit_code != 0) {
                throw std::runtime_error("cannot make docs.qv");
            }
            docs_qv_ = folder / "docs.qv";
        }
        return docs_qv_;
    }

private:
    fs::path docs_qv_;
};

TEST_F(NamedOutputNeverReplacedTest, SwappedArgumentsStopBeforeExtracting) {
    const auto newer_plan = [](const fs::path& folder) { write_file(folder / "plan.txt", NEWER); };
    const auto newer_docs = [this](const fs::path& folder) {
        fs::copy_file(docs_qv(), folder / "docs.qv");
        write_file(folder / "docs" / "a.txt", NEWER);
    };
    const auto newer_plan_in_out = [](const fs::path& folder) {
        fs::create_directories(folder / "out");
        write_file(folder / "out" / "plan.txt", NEWER);
    };
    const std::pair<std::string, std::string> into_out{"QUORVEL_UNPACK_SWITCHES", "-oout"};
    expect_refused({
        {"a file", {"plan.qv", "plan.txt", "pw"}, refused("plan.txt"), true, newer_plan},
        {"a file named by another path",
         {"plan.qv", "./plan.txt", "pw"},
         refused("./plan.txt"),
         true,
         newer_plan},
        {"a folder", {"docs.qv", "docs", "pw"}, refused("docs"), true, newer_docs},
        {"a file, 7-Zip quieted",
         {"plan.qv", "plan.txt", "pw"},
         refused("plan.txt"),
         true,
         newer_plan,
         nullptr,
         {},
         {{"QUORVEL_UNPACK_SWITCHES", "-bso0 -bsp0"}}},
        {"a file inside the folder extracted into",
         {"docs.qv", "docs/a.txt", "pw"},
         refused("docs/a.txt"),
         true,
         newer_docs},
        {"a file where -o extracts",
         {"plan.qv", "out/plan.txt", "pw"},
         refused("out/plan.txt"),
         true,
         newer_plan_in_out,
         nullptr,
         {},
         {into_out}},
    });
}

// The same names, with a placeholder as the output or extraction into another folder, extract
// as always: yes to every question, an existing file of the archive's replaced.
TEST_F(NamedOutputNeverReplacedTest, APlaceholderOrAnotherFolderExtractsAsAlways) {
    const struct {
        const char* label;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> environment;
        fs::path extracted;  // where the archive's plan.txt lands
    } cases[] = {
        {"a placeholder", {"plan.qv", "x", "pw"}, {}, "plan.txt"},
        {"an existing file the archive does not hold",
         {"plan.qv", "big.bin", "pw"},
         {},
         "plan.txt"},
        {"the output's name, extracted elsewhere by -o",
         {"plan.qv", "plan.txt", "pw"},
         {{"QUORVEL_UNPACK_SWITCHES", "-oout"}},
         fs::path("out") / "plan.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto folder = fresh_folder();
        put_common_files(folder);
        write_file(folder / "plan.txt", NEWER);
        const Bytes big = read_file(folder / "big.bin");
        RunOptions opts = options();
        opts.environment = c.environment;
        opts.errors = ErrorSink::pipe;
        const auto result = run_program(c.args, folder, opts);
        EXPECT_EQ(result.output, DECRYPT_OK);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(read_file(folder / c.extracted), to_bytes(PLAN));
        EXPECT_EQ(read_file(folder / "big.bin"), big);
        if (c.extracted != "plan.txt") {
            EXPECT_EQ(read_file(folder / "plan.txt"), to_bytes(NEWER));
        }
        EXPECT_EQ(leftovers(folder), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace quorvel::test
