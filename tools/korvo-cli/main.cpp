#include <unistd.h>

#include <iostream>

#include <korvo/station/Vocabulary.h>

#include "Cli.h"
#include "Interrupts.h"

int main(int argc, char** argv) {
    // First, so that every thread made later leaves Ctrl+C to it.
    korvo::cli::InterruptWatch interrupts;
    korvo::station::StartLibrary();
    const korvo::cli::CliConsole console{std::cout, std::cerr, isatty(STDOUT_FILENO) == 1};
    const int code = korvo::cli::RunCli(std::vector<std::string>(argv + 1, argv + argc), console);
    std::cout.flush();
    korvo::station::EndLibrary();
    return code;
}
