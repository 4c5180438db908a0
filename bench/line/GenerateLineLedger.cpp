// bench_line_generate FILE [rows]: a ledger of a busy line (default
// 1,000,000 rows), to measure or to look at with korvo-ledger serve.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "LineLedgerGenerator.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: bench_line_generate FILE [rows]\n");
        return 2;
    }
    if (std::filesystem::exists(argv[1])) {
        std::fprintf(stderr, "bench_line_generate: %s exists\n", argv[1]);
        return 2;
    }
    const long long rows = argc == 3 ? std::atoll(argv[2]) : 1000000;
    if (const std::string why = korvo::bench::GenerateLineLedger(argv[1], rows); !why.empty()) {
        std::fprintf(stderr, "bench_line_generate: %s\n", why.c_str());
        return 1;
    }
    std::printf("%lld rows in %s\n", rows, argv[1]);
    return 0;
}
