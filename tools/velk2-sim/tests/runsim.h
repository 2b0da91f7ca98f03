#pragma once
// velk2-sim run as a child process, as a user runs it, under a time limit: a
// run that does not end (a library that loops) is killed with everything it
// started, and the test fails instead of leaving it spinning.

#include <string>
#include <vector>

#include "testdir.h"

struct Outcome {
    int status = -1;  // exit status; -1 if it did not exit
    std::string out;
    std::string err;
};

// Far beyond any run of these tests, which take well under a second each.
constexpr int runTimeLimitSeconds = 60;

// Runs velk2-sim in `dir` with the arguments (words separated by blanks) and
// the environment, changed by the "NAME=value" entries of `environment`;
// its standard input is `dir`/stdin.txt when there is one.
Outcome runSim(const TestDir& dir, const std::string& arguments,
               const std::vector<std::string>& environment = {});

extern const char* const program;  // the velk2-sim under test
