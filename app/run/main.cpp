/*
 * Prepares the process, then reads the arguments and runs the program inside a last-resort guard,
 * turning the outcome into the exit status.
 */
#include "app/process/command_line.h"
#include "app/process/process.h"
#include "app/run/last_resort.h"
#include "app/run/run_sequence.h"

int main(int argc, char** argv) {
    quorvel::prepare_process();
    const quorvel::RunOutcome outcome = quorvel::run_with_last_resort([&] {
        const auto arguments = quorvel::program_arguments(argc, argv);
        // A failure to read the arguments becomes the run's outcome, so it too reaches
        // exit_status.
        if (arguments.failed()) return quorvel::RunOutcome(arguments.failure());
        return quorvel::run_quorvel(arguments->words());
    });
    return quorvel::exit_status(outcome);
}
