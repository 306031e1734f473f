// The process entry: everything happens in the run routine.
#include "lib/run.h"

int main(int argc, char** argv) { return lib::companion_main(argc, argv); }
