// Times the judgement of one input (pack/packing_choice.h), as the program makes it before
// packing: what it decided, how much it read, and how long it took, the first time and as the
// median of the rest.
//
// Usage: quorvel_judge_bench <file or folder> [runs]   (runs: 5 by default)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pack/packing_choice.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <file or folder> [runs]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::vector<double> times_ms;
    quorvel::pack::Judgement judgement;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        judgement = quorvel::pack::judge(argv[1]);
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        times_ms.push_back(took.count());
    }
    const double first = times_ms.front();
    std::sort(times_ms.begin(), times_ms.end());
    const double saving = judgement.sampled == 0
                              ? 0.0
                              : 100.0 * (1.0 - static_cast<double>(judgement.compressed) /
                                                   static_cast<double>(judgement.sampled));
    std::printf(
        "%s: %s, %llu bytes sampled, zlib saving %.1f%%, first %.1f ms, median %.1f ms "
        "of %d\n",
        argv[1], judgement.store() ? "stored" : "compressed",
        static_cast<unsigned long long>(judgement.sampled), saving, first,
        times_ms[times_ms.size() / 2], runs);
    return 0;
}
