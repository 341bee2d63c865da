#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace orvalis {

// What ZlibDecompress raises for output past its bound, so that a caller can
// name its own bound; otherwise an Error like the others.
class ZlibOutputTooLarge : public Error {
public:
    using Error::Error;
};

// Whole-buffer zlib streams (RFC 1950: deflate with the zlib header and
// Adler-32 check). Any thread.

// One zlib stream of `data` at zlib's default compression level. Raises
// Error when zlib fails (out of memory).
std::string ZlibCompress(std::string_view data);

// The bytes of the zlib stream `stream`, which must be exactly one complete
// stream with nothing after it. Raises Error with a Russian text for data
// that is not a zlib stream, a damaged or cut stream, bytes after its end,
// and output longer than `max_output` (ZlibOutputTooLarge; decompression
// stops there, so a hostile file cannot exhaust memory).
std::string ZlibDecompress(std::string_view stream, std::size_t max_output);

}  // namespace orvalis
