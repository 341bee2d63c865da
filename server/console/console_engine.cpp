/*
 * Gives the abstract console interface its destructor's definition, kept out of the header.
 */
#include "server/console/console_engine.h"

namespace orvalis {

ConsoleEngine::~ConsoleEngine() = default;

}  // namespace orvalis
