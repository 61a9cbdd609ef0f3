// Names are shown safely: a control character in a name is shown escaped in the program's
// messages, so that no name can steer the terminal or forge a line of the program's own, and a
// name of any length is shown whole (no fixed-size message buffers).
#include <gtest/gtest.h>

#include <cctype>

#include "cli/file_safety.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

class NamesShownSafelyTest : public FileSafetyTest {};

TEST_F(NamesShownSafelyTest, NamesInMessagesAreEscapedAndWhole) {
    const std::string long_name = "missing/" + std::string(600, 'n');
    expect_refused({
        {"input named with line breaks and an escape",
         {"nosuch\nCript complite\r\x1b[2Jx", "out.qv", "pw"},
         missing_input("nosuch\\nCript complite\\r\\x1b[2Jx")},
        {"input named with 608 characters", {long_name, "out.qv", "pw"}, missing_input(long_name)},
    });
}

// The same on standard error: a name in a cause, a hint or a warning is escaped as in the
// messages, so every line there is one of the program's own, whole.
TEST_F(NamesShownSafelyTest, NamesOnStandardErrorAreEscaped) {
    const std::string name = "a\nquorvel: error: forged\r\x1b[2J";
    const std::string shown = "a\\nquorvel: error: forged\\r\\x1b[2J";
    const struct {
        const char* label;
        std::vector<std::string> args;
        std::string password_from;  // QUORVEL_PASSWORD_FROM, when set
    } cases[] = {
        {"a missing input (its cause)", {name, "out.qv", "pw"}, ""},
        {"an input named like an encrypted file (a warning)", {name + ".qv", "out.qv", "pw"}, ""},
        {"an output name a decryption does not use (a hint)", {"plan.qv", name, "pw"}, ""},
        {"a new key file (two warnings)", {"plan.txt", "out.qv", "pw", name}, ""},
        {"a missing key file when decrypting (its cause)", {"plan.qv", "x", "pw", name}, ""},
        {"words after the password (a warning)", {"plan.txt", "out.qv", "pw", name, "w"}, ""},
        {"a password file others may read (a warning)", {"plan.txt", "out.qv", "-"}, name + ".pw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto folder = fresh_folder();
        write_file(folder / "plan.txt", PLAN);
        write_file(folder / (name + ".qv"), "not encrypted");
        write_file(folder / (name + ".pw"), "pw");
        set_mode(folder / (name + ".pw"), fs::perms::owner_read | fs::perms::owner_write |
                                              fs::perms::group_read | fs::perms::others_read);
        fs::copy_file(plan_qv(), folder / "plan.qv");
        auto opts = options();
        opts.errors = ErrorSink::pipe;
        if (!c.password_from.empty()) {
            opts.environment.emplace_back("QUORVEL_PASSWORD_FROM", "file:" + c.password_from);
        }
        const auto result = run_program(c.args, folder, opts);
        EXPECT_NE(result.errors.find(shown), std::string::npos) << result.errors;
        std::size_t line_start = 0;
        for (std::size_t at = 0; at < result.errors.size(); ++at) {
            const auto byte = static_cast<unsigned char>(result.errors[at]);
            if (byte == '\n') {
                EXPECT_EQ(result.errors.substr(line_start, 9), "quorvel: ") << result.errors;
                line_start = at + 1;
            } else {
                EXPECT_FALSE(std::iscntrl(byte)) << "a raw control character: " << result.errors;
            }
        }
    }
}

}  // namespace
}  // namespace quorvel::test
