#include "platform/error.h"

namespace orvalis {

// Out of line so the vtable and type information live in one object file.
Error::~Error() = default;

}  // namespace orvalis
