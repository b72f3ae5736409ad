// The updater program: command line, start-up and run sequence.
#pragma once

// Runs one update as the command line asks; returns the program's exit status.
int UPDTMain(int argc, char *argv[]);
