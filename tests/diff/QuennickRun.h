// Runs the real quennick program for the command-line tests of this folder.
#pragma once

#include "support/ChildProcess.h"
#include "support/TestSupport.h"

#include <chrono>
#include <string>
#include <vector>

namespace difftest {

struct TRun {
    int Code = -1;
    std::string Out, Err;
};

// "quennick COMMAND ARGS" without input, its output kept in Dir.
inline TRun Quennick(const qntest::TTempDir& dir, const char* command, std::vector<std::string> args) {
    args.insert(args.begin(), {QN_QUENNICK_EXE, command});
    qntest::TChildOptions o;
    o.OutputFile = dir / "run.out";
    o.ErrorFile = dir / "run.err";
    o.NoInput = true;
    qntest::TChildProcess child(args, o);
    TRun r;
    if (auto code = child.Wait(std::chrono::seconds(120))) r.Code = *code;
    r.Out = qntest::ReadFile(o.OutputFile);
    r.Err = qntest::ReadFile(o.ErrorFile);
    return r;
}

}  // namespace difftest
