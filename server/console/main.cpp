/*
 * Hands the arguments to RunMainBlock and returns its exit code.
 */
#include "server/console/main_block.h"

int main(int argc, char** argv) { return orvalis::RunMainBlock(argc, argv); }
