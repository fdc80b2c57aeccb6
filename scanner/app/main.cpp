// Program entry: one run of the scanner (see app/run_sequence.cpp for its steps).
#include "app/run_sequence.h"

int main(int argc, char** argv) { return RunScanner(argc, argv); }
