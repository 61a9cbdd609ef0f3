/*
 * Prints the answers to --help and --version through print_text, so both go wherever console.h
 * sends ordinary text. The program's name and the pointer to its manual are chosen when compiling,
 * by platform; the help text and the version line are otherwise the same everywhere.
 */
#include "app/messages/help.h"

#include <string>

#include "app/messages/version.h"
#include "console/console.h"

namespace quorvel::say {

namespace {

#ifdef _WIN32
// On Windows the usage lines show the name with its extension, and the manual is pointed to as a
// text file in the release archive rather than as a man command.
constexpr std::string_view PROGRAM = "quorvel.exe";
constexpr std::string_view MANUAL = "quorvel-manual.txt, beside quorvel.exe in the release archive";
#else
// Elsewhere the usage lines show the bare name and point to the man page.
constexpr std::string_view PROGRAM = "quorvel";
constexpr std::string_view MANUAL = "man quorvel";
#endif

}  // namespace

void help() {
    // A string_view has no operator+ with string literals, so the name is made a std::string once
    // and then used by both usage lines.
    const std::string program(PROGRAM);
    print_text("Usage: " + program + " in_fname out_fname password [key_file_name]\n");
    print_text("       " + program + " --help | -h | --version\n");
    // The environment names in this text must stay the ones the run reads, such as
    // KEEP_UNVERIFIED_VARIABLE in messages.h; nothing here checks that they match.
    print_text(
        "\n"
        "Encrypts a file or a folder (packed with 7-Zip first) with a password, and a key file\n"
        "when one is named; a file that begins with %quorvel% is decrypted instead, into the\n"
        "current folder (out_fname is then not used), replacing files of the same names\n"
        "there but never an existing out_fname: with the arguments swapped, the run stops.\n"
        "A missing key file is created when encrypting: keep it, the output cannot be\n"
        "decrypted without it. With a key file, the key file is the key and\n"
        "only the password's length counts (it sets the number of rounds): its characters\n"
        "are not used, any password as long opens the file.\n"
        "\n"
        "The cipher has not been reviewed: equal files give equal outputs, and one known file\n"
        "can expose every file made with the same password or key file.\n"
        "\n"
        "Environment:\n"
        "  QUORVEL_PASSWORD_FROM    with the password '-': tty, file:PATH, fd:N or env:NAME\n"
        "  QUORVEL_MODE             encrypt or decrypt, instead of looking at the input; test\n"
        "                           or list: decrypt into the temporary folder only, and have\n"
        "                           7-Zip test or list the archive (out_fname is not used)\n"
        "  QUORVEL_PACK_SWITCHES    extra 7-Zip switches for packing (\"-bso0 -bsp0\": quiet);\n"
        "                           data that does not compress is stored (-mx0), other\n"
        "                           data compressed at 7-Zip's default level, unless a level\n"
        "                           (-mx0 to -mx9) or method (-m0=...) is given here\n"
        "  QUORVEL_UNPACK_SWITCHES  extra 7-Zip switches for extraction (-aos, -oDIR)\n"
        "  QUORVEL_KEEP_UNVERIFIED  1: keep what a decryption that ends \"Decrypt WRONG!\"\n"
        "                           decrypted, as quorvelxxxfilo.7z (else nothing is kept)\n"
        "\n"
        "Exit status: 0 done; 1 any failure (\"Decrypt WRONG!\" included); 2 too few\n"
        "arguments.\n");
    // MANUAL is converted the same way as PROGRAM, for the concatenation.
    print_text("Manual: " + std::string(MANUAL) + "\n");
}

void version() {
    // The line always says "quorvel", even on Windows where PROGRAM carries ".exe";
    // PROGRAM_VERSION comes from version.h.
    print_text("quorvel " + std::string(PROGRAM_VERSION) + "\n");
}

}  // namespace quorvel::say
