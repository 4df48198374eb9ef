// The quennick command line: a sub-command dispatcher for the headless engines.
#include "cli/DeltaCommand.h"
#include "cli/HistoryCommand.h"
#include "cli/DiffCommand.h"
#include "cli/FindCommand.h"
#include "cli/SyncCommand.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Run gets the arguments that follow the command name, and its return value becomes the exit
// status of the process.
struct TCommand {
    const char* Name;
    const char* Summary;
    int (*Run)(const std::vector<std::string>& args);
};

// Usage lists the commands in this order, and main tries the names in this order, comparing
// case-sensitively.
const TCommand Commands[] = {
    {"delta", "make and apply binary difference files", RunDeltaCommand},
    {"history", "list, restore and manage the versions kept of a file", RunHistoryCommand},
    {"diff", "compare two text files line by line", RunDiffCommand},
    {"find", "find files by masks, a name pattern and a text pattern", RunFindCommand},
    {"sync", "run the profiles of a sync document, or add one", RunSyncCommand},
};

void PrintUsage(FILE* out) {
    std::fprintf(out,
                 "Usage: quennick COMMAND [ARG]...\n"
                 "The Quennick file tools on the command line.\n"
                 "\n"
                 "Commands:\n");
    // The %-8s pads each name to eight columns, so the summaries line up for names of up to eight
    // characters.
    for (const auto& c : Commands) std::fprintf(out, "  %-8s %s\n", c.Name, c.Summary);
    std::fprintf(out,
                 "\n"
                 "Run 'quennick COMMAND --help' for the options of a command.\n");
}

}  // namespace

// Exit status 2 marks a usage error (no command, or an unknown one); help and the version exit
// with 0.
int main(int argc, char** argv) {
    if (argc < 2) {
        PrintUsage(stderr);
        return 2;
    }
    std::string name = argv[1];
    // Only the first argument is checked for help, so "quennick diff --help" reaches the command
    // itself.
    if (name == "--help" || name == "-h" || name == "help") {
        PrintUsage(stdout);
        return 0;
    }
    if (name == "--version") {
        std::printf("quennick %s\n", QN_VERSION);
        return 0;
    }
    for (const auto& c : Commands) {
        // The command gets argv[2] onward as strings; with no further arguments the vector is
        // empty.
        if (name == c.Name) return c.Run(std::vector<std::string>(argv + 2, argv + argc));
    }
    std::fprintf(stderr, "quennick: unknown command '%s'\nRun 'quennick --help' for the commands.\n",
                 name.c_str());
    return 2;
}
