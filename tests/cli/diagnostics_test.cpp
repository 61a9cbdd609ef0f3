// Why a run failed, and what it is about to do that was probably not meant, on standard error,
// through the built program with its standard output in a pipe or at a terminal: standard output
// keeps its texts byte for byte, and standard error gets one line for each cause ("quorvel: error:
// "), warning ("quorvel: warning: ") and hint ("quorvel: hint: "), asserted whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "cli/cli_fixture.h"
#include "cli/terminal.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

// The system's text for ENOENT; messages quote it after the path that could not be opened.
const std::string NO_SUCH_FILE = "No such file or directory";

// One run: how the folder is set up, what is typed, and what must come out of each stream.
struct Case {
    // Passed to SCOPED_TRACE, so a failed expectation names its case.
    const char* label;
    // Optional; run_case calls it with the fresh folder after plan.txt is written, so it can add
    // files or replace the plan.
    std::function<void(const fs::path& folder)> set_up;
    std::vector<std::string> args;
    // Replaces the whole environment list of the run's options rather than adding to it.
    std::vector<std::pair<std::string, std::string>> environment;
    std::string output;
    // Expected standard error, with the case's folder written as FOLDER.
    std::string errors;
    int exit_code;
};

// `text` with every `from` in it replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // Searching resumes after the inserted text, so a `to` that holds `from` is not replaced
    // again; in "a\r\n\r\nb" with "\r\n" to "\n" the hits are at 1, then at 2, giving "a\n\nb".
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

class DiagnosticsTest : public CliTest {
protected:
    // Runs `c` in a fresh folder holding "plan.txt". In what standard error says, that folder's
    // path reads FOLDER.
    ProgramRun run_case(const Case& c, const std::optional<std::string>& path_env = {}) {
        // A folder of its own per case, so files one case makes cannot change the next.
        const fs::path folder = fresh_folder();
        write_file(folder / "plan.txt", std::string("the plan\n"));
        if (c.set_up) c.set_up(folder);
        RunOptions opts = options(path_env);
        // A pipe of its own for standard error keeps it apart from standard output, so each is
        // compared whole.
        opts.errors = ErrorSink::pipe;
        opts.environment = c.environment;
        // No terminal to ask on: a session of its own, without a controlling terminal.
        opts.in_child = [] { ::setsid(); };
        ProgramRun result = run_program(c.args, folder, opts);
        // Only the canonical spelling of the folder is replaced; a message holding the path
        // written another way would keep it.
        result.errors = replaced(result.errors, fs::canonical(folder).string(), "FOLDER");
        return result;
    }

    // SCOPED_TRACE comes first so all three checks below report the case's label.
    void expect_case(const Case& c, const std::optional<std::string>& path_env = {}) {
        SCOPED_TRACE(c.label);
        const ProgramRun result = run_case(c, path_env);
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(result.errors, c.errors);
        EXPECT_EQ(result.exit_code, c.exit_code);
    }

    // A member, not a free function, so its set-up lambdas can capture this and call encrypt_plan.
    std::vector<Case> failure_cases();

    // "plan.txt" encrypted with "pw" into `folder`/`name`.
    void encrypt_plan(const fs::path& folder, const std::string& name) const {
        // The plan is rewritten in enc() on each call and encrypted there; the result is then
        // moved out, so enc() keeps no file of that name and a later call with the same name
        // starts fresh.
        write_file(enc() / "plan.txt", std::string("the plan\n"));
        const ProgramRun made = run({"plan.txt", name, "pw"}, enc());
        ASSERT_EQ(made.exit_code, 0) << made.output;
        fs::rename(enc() / name, folder / name);
    }
};

// Failures of every kind, each with its message and the cause and hint that follow it.
std::vector<Case> DiagnosticsTest::failure_cases() {
    const auto encrypted = [this](const fs::path& folder) { encrypt_plan(folder, "plan.qv"); };
    // Every password-source failure prints this prefix, then the source text as given, then
    // "'.\n".
    const std::string source_error = "Crypt run\nError! Can't read the password from '";
    // Only the too-few-arguments case ends with status 2; every other failure here ends with 1.
    // Standard output keeps its own texts while standard error adds the cause and, for some, a
    // hint.
    return {
        {"an option of other tools",
         {},
         {"-d", "plan.qv", "pw"},
         {},
         "Error! File '-d' not found.\n",
         "quorvel: error: can't open '-d': " + NO_SUCH_FILE +
             "\nquorvel: hint: quorvel takes no options but --help and --version: it decrypts an "
             "input that begins with '%quorvel%' and encrypts any other; QUORVEL_MODE=encrypt, "
             "decrypt, test or list chooses instead\n",
         1},
        {"too few arguments",
         {},
         {"plan.txt", "plan.qv"},
         {},
         USAGE,
         "quorvel: error: too few arguments\nquorvel: hint: 'quorvel --help' tells how to use "
         "it; with QUORVEL_PASSWORD_FROM=tty and '-' as the password, quorvel asks for it on the "
         "terminal\n",
         2},
        {"a source of no known form",
         {},
         {"plan.txt", "p.qv", "-"},
         {{"QUORVEL_PASSWORD_FROM", "MYPW"}},
         source_error + "MYPW'.\n",
         "quorvel: error: QUORVEL_PASSWORD_FROM holds 'MYPW', which is none of tty, file:PATH, "
         "fd:N and env:NAME\n",
         1},
        {"an unset variable",
         {},
         {"plan.txt", "p.qv", "-"},
         {{"QUORVEL_PASSWORD_FROM", "env:QV_UNSET_PW"}},
         source_error + "env:QV_UNSET_PW'.\n",
         "quorvel: error: the variable 'QV_UNSET_PW' is not set\n",
         1},
        {"a missing password file",
         {},
         {"plan.txt", "p.qv", "-"},
         {{"QUORVEL_PASSWORD_FROM", "file:pw.txt"}},
         source_error + "file:pw.txt'.\n",
         "quorvel: error: can't open 'pw.txt': " + NO_SUCH_FILE + "\n",
         1},
        {"no terminal",
         {},
         {"plan.txt", "p.qv", "-"},
         {{"QUORVEL_PASSWORD_FROM", "tty"}},
         source_error + "tty'.\n",
         "quorvel: error: there is no terminal to ask for the password on\n",
         1},
        {"a wrong password",
         encrypted,
         {"plan.qv", "x", "wrong"},
         {},
         "Decrypt process start!\nDecrypt WRONG!\n",
         "quorvel: error: the check block does not match: a wrong password, a wrong key file "
         "(or one given or left out by mistake) or a damaged file\n"
         "quorvel: hint: check the password and the key file (the one the file was encrypted "
         "with, or none); nothing was kept: for what a damaged file still holds, run again with "
         "QUORVEL_KEEP_UNVERIFIED=1, which keeps the file as decrypted, unverified, as "
         "'quorvelxxxfilo.7z'\n",
         1},
        {"the archive a wrong password left",
         [](const fs::path& folder) { write_file(folder / TEMP_ARCHIVE, std::string("x")); },
         {"plan.txt", "p.qv", "pw"},
         {},
         "Crypt run\nError! Temporary archive 'quorvelxxxfilo.7z' already exists; move it away and "
         "run "
         "again.\n",
         "quorvel: error: temporary archive 'quorvelxxxfilo.7z' already exists; move it away "
         "and run again\n"
         "quorvel: hint: a decryption that ended with 'Error unpack file', or with 'Decrypt "
         "WRONG!' and QUORVEL_KEEP_UNVERIFIED=1, keeps 'quorvelxxxfilo.7z', the file as "
         "decrypted; delete it if you no longer need it\n",
         1},
        {"an output in a missing folder",
         {},
         {"plan.txt", "no/such.qv", "pw"},
         {},
         "Crypt run\nError! Can't create file 'no/such.qv'.\n",
         "quorvel: error: can't create 'no/such.qv': " + NO_SUCH_FILE + "\n",
         1},
        // A link to nothing is not followed: it would make a file where a mistyped link points.
        {"a link to nothing as the output",
         [](const fs::path& folder) { fs::create_symlink("elsewhere.qv", folder / "link.qv"); },
         {"plan.txt", "link.qv", "pw"},
         {},
         "Crypt run\nError! Can't create file 'link.qv'.\n",
         "quorvel: error: can't create 'link.qv': " + NO_SUCH_FILE + "\n",
         1},
        {"a folder as the output",
         {},
         {"plan.txt", ".", "pw"},
         {},
         "Crypt run\nError! Can't create file '.'.\n",
         "quorvel: error: can't create '.': Is a directory\n",
         1},
        {"a name too long",
         {},
         {"plan.txt", std::string(300, 'n'), "pw"},
         {},
         "Crypt run\nError! Can't create file '" + std::string(300, 'n') + "'.\n",
         "quorvel: error: can't create '" + std::string(300, 'n') + "': File name too long\n",
         1},
        {"a missing key file when decrypting",
         encrypted,
         {"plan.qv", "x", "pw", "my.key"},
         {},
         "Error! Key file 'my.key' not found.\n",
         "quorvel: error: key file 'my.key' not found; decryption needs the key file the file "
         "was encrypted with, and never makes one\n",
         1},
    };
}

// Each case gets its own fresh folder through expect_case.
TEST_F(DiagnosticsTest, EachFailureSaysItsCauseOnStandardError) {
    for (const Case& c : failure_cases()) expect_case(c);
}

// At a terminal that shows both streams, each failure's message comes first and its cause and
// hint follow it, whole lines each, as they do when standard output is a pipe.
TEST_F(DiagnosticsTest, CausesAndHintsReachATerminal) {
    for (const Case& c : failure_cases()) {
        // At a terminal the prompt would ask there: that case needs none.
        if (std::string_view(c.label) == "no terminal") continue;
        SCOPED_TRACE(c.label);
        const fs::path folder = fresh_folder();
        write_file(folder / "plan.txt", std::string("the plan\n"));
        if (c.set_up) c.set_up(folder);
        RunOptions opts = options();
        // Both streams go to one terminal, so the result's output holds them together in the order
        // they were written.
        opts.errors = ErrorSink::terminal_with_output;
        opts.environment = c.environment;
        ProgramRun result = run_program(c.args, folder, opts);
        // A terminal turns each line feed into a carriage return and line feed on output, so they
        // are turned back before comparing with the expected texts.
        std::string shown = replaced(result.output, "\r\n", "\n");
        shown = replaced(shown, fs::canonical(folder).string(), "FOLDER");
        // The expected screen is the case's standard output followed by its standard error, as
        // whole lines.
        EXPECT_EQ(shown, c.output + c.errors);
        EXPECT_EQ(result.exit_code, c.exit_code);
    }
}

// 7-Zip's status says why packing failed: 1 is its warning (a file it could not read), which
// fails the run all the same.
TEST_F(DiagnosticsTest, APackingFailureSaysHowTheArchiverEnded) {
    const std::string path_env = stand_in_archiver("warning-bin", "exit 1");
    expect_case({"status 1",
                 {},
                 {"plan.txt", "p.qv", "pw"},
                 {},
                 "Crypt run\n!\n7z.exe a quorvelxxxfilo.7z plan.txt\n!Error pack file 'plan.txt'\n",
                 "quorvel: error: 7-Zip could not pack 'plan.txt': it ended with status 1 (a "
                 "warning: a file that could not be read, for one)\n",
                 1},
                path_env);
}

// Each run still does its work and ends with status 0; only standard error carries the warning.
TEST_F(DiagnosticsTest, LikelyMistakesAreWarnedOfBeforeTheWork) {
    const auto damaged = [](const fs::path& folder) {
        // "%quorvex%" differs from the '%quorvel%' beginning, so the file is taken as a plain
        // input and encrypted.
        write_file(folder / "old.qv", std::string("%quorvex% not what it was"));
    };
    const auto encrypted = [this](const fs::path& folder) { encrypt_plan(folder, "plan.qv"); };
    const auto shared_password = [](const fs::path& folder) {
        write_file(folder / "pw.txt", std::string("pw\n"));
        // Mode 0644 lets group and others read the file, the mode the warning quotes.
        fs::permissions(folder / "pw.txt", fs::perms::owner_read | fs::perms::owner_write |
                                               fs::perms::group_read | fs::perms::others_read);
    };
    // The placeholder case with QUORVEL_MODE=encrypt differs from the one without only in that
    // variable, which silences the placeholder warning; the two-byte name is one character in
    // UTF-8 and still counts as a placeholder.
    const Case cases[] = {
        {"a damaged encrypted file",
         damaged,
         {"old.qv", "new.qv", "pw"},
         {},
         encrypt_output("old.qv"),
         "quorvel: warning: 'old.qv' does not begin with '%quorvel%', so it is encrypted, not "
         "decrypted; a damaged or empty encrypted file looks so; set QUORVEL_MODE=decrypt to "
         "stop instead\n",
         0},
        {"an encrypted file decrypted to a .qv name",
         encrypted,
         {"plan.qv", "plan2.qv", "pw"},
         {},
         DECRYPT_OK,
         "quorvel: warning: 'plan.qv' begins with '%quorvel%', so it is decrypted, not encrypted "
         "again, "
         "and 'plan2.qv' is not used; set QUORVEL_MODE=encrypt to encrypt it again\n"
         "quorvel: hint: the files were extracted into the current folder, 'FOLDER' "
         "(QUORVEL_UNPACK_SWITCHES=-oDIR extracts into DIR instead); the output name 'plan2.qv' "
         "is not used when decrypting\n",
         0},
        {"an output named -",
         {},
         {"plan.txt", "-", "pw"},
         {},
         encrypt_output("plan.txt"),
         "quorvel: warning: the output is a file named '-', not standard output; name "
         "/dev/fd/3 to write to a pipe\n",
         0},
        {"a plain file encrypted into a placeholder",
         {},
         {"plan.txt", "x", "pw"},
         {},
         encrypt_output("plan.txt"),
         "quorvel: warning: 'plan.txt' is encrypted into 'x': a run decrypts only an input that "
         "begins with '%quorvel%', whatever the output's name (QUORVEL_MODE=decrypt stops "
         "instead)\n",
         0},
        {"a placeholder of two bytes",
         {},
         {"plan.txt", "\xc3\xa9", "pw"},
         {},
         encrypt_output("plan.txt"),
         "quorvel: warning: 'plan.txt' is encrypted into '\xc3\xa9': a run decrypts only an "
         "input that begins with '%quorvel%', whatever the output's name (QUORVEL_MODE=decrypt "
         "stops instead)\n",
         0},
        {"a placeholder, encryption asked for",
         {},
         {"plan.txt", "x", "pw"},
         {{"QUORVEL_MODE", "encrypt"}},
         encrypt_output("plan.txt"),
         "",
         0},
        {"a password file others may read",
         shared_password,
         {"plan.txt", "p.qv", "-"},
         {{"QUORVEL_PASSWORD_FROM", "file:pw.txt"}},
         encrypt_output("plan.txt"),
         "quorvel: warning: the password file 'pw.txt' may be read by others (mode 0644); make "
         "it private with chmod 600\n",
         0},
    };
    for (const Case& c : cases) expect_case(c);
}

// "quorvel plan.txt plan.qv my secret": the second word becomes a key file that is created.
TEST_F(DiagnosticsTest, AKeyFileNamedLikeAWordIsWarnedOfBeforeItIsMade) {
    // Neither name has a dot: a plain word and an option-like word are both warned of.
    for (const std::string name : {"secret", "-q"}) {
        SCOPED_TRACE(name);
        // Only run_case reads this Case, so its expected fields are left empty.
        const Case c{"", {}, {"plan.txt", "plan.qv", "my", name}, {}, "", "", 0};
        const ProgramRun result = run_case(c);
        EXPECT_EQ(result.output,
                  "Crypt run\nKey file is successfully created!\n!\n7z.exe a "
                  "quorvelxxxfilo.7z plan.txt\n!Crypt process start!\nCript "
                  "complite\n");
        EXPECT_EQ(result.exit_code, 0);
        const std::string warned = "quorvel: warning: a new key file '" + name +
                                   "' is made, but its name looks like a word of a password or "
                                   "an option; quote a password that holds spaces\n";
        // Only the start is checked, since standard error may go on after the warning.
        EXPECT_TRUE(result.errors.starts_with(warned)) << result.errors;
    }
    // A name with a dot, as key files are usually named, draws no such warning.
    const Case dotted{"", {}, {"plan.txt", "plan.qv", "pw", "my.key"}, {}, "", "", 0};
    EXPECT_EQ(run_case(dotted).errors.find("looks like a word"), std::string::npos);
}

TEST_F(DiagnosticsTest, DecryptionSaysWhereTheFilesWentUnlessTheOutputIsAPlaceholder) {
    const auto encrypted = [this](const fs::path& folder) { encrypt_plan(folder, "plan.qv"); };
    // The hint quotes the output name as given, the empty one included.
    const auto hint = [](const std::string& output) {
        return "quorvel: hint: the files were extracted into the current folder, 'FOLDER' "
               "(QUORVEL_UNPACK_SWITCHES=-oDIR extracts into DIR instead); the output name '" +
               output + "' is not used when decrypting\n";
    };
    // A placeholder, "x" or the two-byte one, draws no hint while a real name and an empty one do;
    // with -o the hint names the switch instead of the folder.
    const Case cases[] = {
        {"a name",
         encrypted,
         {"plan.qv", "restored.txt", "pw"},
         {},
         DECRYPT_OK,
         hint("restored.txt"),
         0},
        {"an empty name", encrypted, {"plan.qv", "", "pw"}, {}, DECRYPT_OK, hint(""), 0},
        {"a placeholder", encrypted, {"plan.qv", "x", "pw"}, {}, DECRYPT_OK, "", 0},
        {"a placeholder of two bytes",
         encrypted,
         {"plan.qv", "\xc3\xa9", "pw"},
         {},
         DECRYPT_OK,
         "",
         0},
        {"another folder by -o",
         encrypted,
         {"plan.qv", "restored.txt", "pw"},
         {{"QUORVEL_UNPACK_SWITCHES", "-orestored"}},
         DECRYPT_OK,
         "quorvel: hint: the files were extracted where the -o switch of "
         "QUORVEL_UNPACK_SWITCHES says; the output name 'restored.txt' is not used when "
         "decrypting\n",
         0},
    };
    for (const Case& c : cases) expect_case(c);
}

TEST_F(DiagnosticsTest, ATerminalIsRefusedAsTheOutputBeforeAnything) {
    const PseudoTerminal pty;
    // The path of the pseudo-terminal's other side, given as the output file.
    const std::string terminal = ::ptsname(pty.master());
    const Case c{"", {}, {"plan.txt", terminal, "pw"}, {}, "", "", 1};
    const ProgramRun result = run_case(c);
    EXPECT_EQ(result.output, "Crypt run\nError! Output file '" + terminal + "' is a terminal.\n");
    EXPECT_EQ(result.errors, "quorvel: error: output file '" + terminal +
                                 "' is a terminal, which would show the encrypted bytes; give a "
                                 "file's name\n");
    EXPECT_EQ(result.exit_code, 1);
    std::string shown;
    // Reading the master side must find nothing, so not one byte was written to the terminal.
    EXPECT_FALSE(pty.read(shown, 0)) << "bytes reached the terminal: " << shown.size();
}

// A key given through a pipe (`<(cat my.key)`) is read once when decrypting; encrypting keeps
// refusing it, as nobody could read the same key again to decrypt.
TEST_F(DiagnosticsTest, AKeyFileFromAPipeDecryptsButNeverEncrypts) {
    write_file(enc() / "plan.txt", std::string("the plan\n"));
    // A key file made while encrypting, kept to be fed back through pipes.
    ASSERT_EQ(run({"plan.txt", "plan.qv", "pw", "my.key"}, enc()).exit_code, 0);
    fs::copy_file(enc() / "plan.qv", dec() / "plan.qv");
    const Bytes key = read_file(enc() / "my.key");
    const auto through_pipe = [&](const std::vector<std::string>& args, const fs::path& folder) {
        int ends[2];
        EXPECT_EQ(::pipe(ends), 0);
        // The whole key goes into the pipe and the write end is closed before the run, so the
        // child reads the key and then end of input.
        EXPECT_EQ(::write(ends[1], key.data(), key.size()), static_cast<ssize_t>(key.size()));
        ::close(ends[1]);
        RunOptions opts = options();
        opts.errors = ErrorSink::pipe;
        // Runs in the child, so descriptor 7 there is the pipe's read end and /dev/fd/7 names it;
        // the parent closes its own copy after the run.
        opts.in_child = [read_end = ends[0]] { ::dup2(read_end, 7); };
        const ProgramRun result = run_program(args, folder, opts);
        ::close(ends[0]);
        return result;
    };
    const ProgramRun decrypted = through_pipe({"plan.qv", "x", "pw", "/dev/fd/7"}, dec());
    // "Key file found." is followed directly by the decryption texts, with no line break.
    EXPECT_EQ(decrypted.output, "Key file found." + DECRYPT_OK);
    EXPECT_EQ(decrypted.exit_code, 0);
    EXPECT_EQ(read_file(dec() / "plan.txt"), to_bytes("the plan\n"));

    // A second call builds a new pipe holding the key again; the first one was used up.
    const ProgramRun refused = through_pipe({"plan.txt", "again.qv", "pw", "/dev/fd/7"}, enc());
    // Refused before anything is written, so no again.qv exists afterwards.
    EXPECT_EQ(refused.output, "Crypt run\nError! Key file '/dev/fd/7' is not a regular file.\n");
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_FALSE(exists(enc() / "again.qv"));

    // A pipe that gives nothing is a command that failed, not an empty key; the run's own
    // standard output as the key would wait for itself.
    fs::remove(dec() / "plan.txt");
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[1]);
    RunOptions opts = options();
    opts.errors = ErrorSink::pipe;
    opts.in_child = [read_end = ends[0]] { ::dup2(read_end, 7); };
    const ProgramRun empty = run_program({"plan.qv", "x", "pw", "/dev/fd/7"}, dec(), opts);
    ::close(ends[0]);
    EXPECT_EQ(empty.output, "Key file found.Error! Can't read key-file '/dev/fd/7'.\n");
    // "No data available" is the system's text for ENODATA, which the empty read is reported as.
    EXPECT_EQ(empty.errors, "quorvel: error: can't read key file '/dev/fd/7': No data available\n");
    EXPECT_EQ(empty.exit_code, 1);
    // No descriptor 7 this time; /dev/stdout names the run's own standard output, a pipe, refused
    // as not a regular file.
    opts.in_child = {};
    const ProgramRun own = run_program({"plan.qv", "x", "pw", "/dev/stdout"}, dec(), opts);
    EXPECT_EQ(own.output, "Error! Key file '/dev/stdout' is not a regular file.\n");
    EXPECT_EQ(own.exit_code, 1);
    EXPECT_FALSE(exists(dec() / "plan.txt"));
    EXPECT_FALSE(exists(dec() / TEMP_ARCHIVE));
}

// An answer to --help that cannot reach standard output fails, and says why where it can.
TEST_F(DiagnosticsTest, AnAnswerThatCannotBeWrittenSaysSo) {
    RunOptions opts = options();
    // Standard output is closed in the child, so writing the help text fails, while standard error
    // still goes to a pipe.
    opts.output = Output::descriptor_closed;
    opts.errors = ErrorSink::pipe;
    const ProgramRun result = run_program({"--help"}, enc(), opts);
    EXPECT_EQ(result.errors, "quorvel: error: can't write to standard output\n");
    EXPECT_EQ(result.exit_code, 1);
}

}  // namespace
}  // namespace quorvel::test
