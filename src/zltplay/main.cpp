/*
 * Runs zltplay_main through platform_run_program, whose result becomes the exit status.
 */
#include "platform/program_entry.h"
#include "zltplay.h"

int main(int argc, char** argv) {
    return platform_run_program(argc, argv, zltplay_main);
}
