#include "updater/updater.hpp"

int main(int argc, char *argv[]) { return UPDTMain(argc, argv); }
