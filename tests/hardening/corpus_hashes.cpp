// Runs the scenario corpus and compares every case's hash with the recorded
// one, or records them.
//   corpus_hashes --check FILE            exit 1 on any difference
//   corpus_hashes --record FILE           writes "name hash" lines
// The cases run in a fixed order; a difference names the case.

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "corpus.h"

// Returns 2 for bad arguments or an unreadable file, both settled before any case runs. A
// recording run returns 0 without comparing anything.
int main(int argc, char** argv) {
    const char* check = nullptr;
    const char* record = nullptr;
    for (int i = 1; i < argc; ++i) {
        // The bounds test sends an option in last place, with no file behind it, to the usage
        // message instead of taking the null that ends argv.
        if (std::strcmp(argv[i], "--check") == 0 && i + 1 < argc) check = argv[++i];
        else if (std::strcmp(argv[i], "--record") == 0 && i + 1 < argc) record = argv[++i];
        else {
            std::fprintf(stderr, "usage: corpus_hashes --check FILE | --record FILE\n");
            return 2;
        }
    }
    // The two tests are equal when neither option was given or both were; exactly one has to be
    // set.
    if ((check == nullptr) == (record == nullptr)) {
        std::fprintf(stderr, "usage: corpus_hashes --check FILE | --record FILE\n");
        return 2;
    }
    // Hashes stay text, so a recorded value matches only in the form printed below: 16 lower-case
    // hex digits with leading zeros.
    std::map<std::string, std::string> recorded;
    if (check != nullptr) {
        std::ifstream in(check);
        if (!in) {
            std::fprintf(stderr, "corpus_hashes: cannot read %s\n", check);
            return 2;
        }
        std::string name, hash;
        while (in >> name >> hash) recorded[name] = hash;
    }
    std::ostringstream out;
    int differences = 0, ran = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const corpus::Case& c : corpus::cases()) {
        // 16 hex digits for 64 bits, plus the terminating null.
        char hash[17];
        std::snprintf(hash, sizeof hash, "%016" PRIx64, corpus::run(c));
        ++ran;
        out << c.name << ' ' << hash << '\n';
        if (check == nullptr) continue;
        const auto it = recorded.find(c.name);
        // A case without a recorded line counts as a difference too, so a new case has to be
        // recorded before the check can pass.
        if (it == recorded.end() || it->second != hash) {
            std::fprintf(stderr, "%s: hash %s, recorded %s\n", c.name.c_str(), hash,
                         it == recorded.end() ? "nothing" : it->second.c_str());
            ++differences;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (record != nullptr) {
        // Opened only after every case has run, so a run that aborts midway leaves an earlier
        // record as it was.
        std::ofstream(record) << out.str();
        std::printf("recorded %d cases in %.2f s\n", ran, seconds);
        return 0;
    }
    std::printf("%d cases, %d differ, %.2f s\n", ran, differences, seconds);
    return differences == 0 ? 0 : 1;
}
