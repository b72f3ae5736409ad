// The updater program: command line, start-up and run sequence.
#pragma once

// Runs one update as the command line "updater [-h][-g][-v vol]" asks and
// returns the program's exit status (0 success, -1 bad option, else the code
// of the first failure).
int UPDTMain(int argc, char *argv[]);
