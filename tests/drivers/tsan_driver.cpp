/*
 * tsan_driver.cpp - one sort through tolvu_file with the command line's
 * arguments, in a process without Python, for tests/scripts/run_tsan.sh: under
 * ThreadSanitizer only the engine and its worker threads are then watched.
 */
#include "tolvu.h"

int main(int argc, char **argv)
{
    return tolvu_file(argc, argv);
}
