#pragma once

namespace orvalis {

// The program's main block: refuses a second copy, creates the main window
// and runs the message loop. Returns the program's exit code.
int RunMainBlock(int argc, char** argv);

}  // namespace orvalis
