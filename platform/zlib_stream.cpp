/*
 * Passes whole buffers through zlib, one function for each direction. Both feed the input in
 * pieces of at most 1 GiB and drain a 64 KiB stack buffer into a growing string. Once the stream
 * is initialised, both end it before they raise their own errors.
 */
#include "platform/zlib_stream.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

#include "platform/error.h"

namespace orvalis {

namespace {

// zlib counts in uInt; larger buffers are fed in pieces.
constexpr std::size_t kPiece = 1u << 30;

}  // namespace

std::string ZlibCompress(std::string_view data) {
    z_stream z{};
    if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) throw Error("Ошибка сжатия данных");
    std::string out;
    // Sized for the first piece only; for longer input the string grows as it is filled.
    out.reserve(deflateBound(&z, static_cast<uLong>(std::min(data.size(), kPiece))));
    char buffer[65536];
    std::size_t in_pos = 0;
    int flush = Z_NO_FLUSH;
    do {
        const std::size_t n = std::min(data.size() - in_pos, kPiece);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + in_pos));
        z.avail_in = static_cast<uInt>(n);
        in_pos += n;
        // Z_FINISH goes with the last piece only. Empty data gets it on the first pass, with n =
        // 0, and still yields a complete stream.
        flush = in_pos == data.size() ? Z_FINISH : Z_NO_FLUSH;
        // A full output buffer means deflate may hold more, so it is called again until it leaves
        // room.
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            if (deflate(&z, flush) == Z_STREAM_ERROR) {
                deflateEnd(&z);
                throw Error("Ошибка сжатия данных");
            }
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    return out;
}

std::string ZlibDecompress(std::string_view stream, std::size_t max_output) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw Error("Ошибка распаковки данных");
    std::string out;
    char buffer[65536];
    std::size_t in_pos = 0;
    int rc = Z_OK;
    const char* problem = nullptr;
    bool too_large = false;
    while (problem == nullptr) {
        if (z.avail_in == 0 && in_pos < stream.size()) {
            const std::size_t n = std::min(stream.size() - in_pos, kPiece);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data() + in_pos));
            z.avail_in = static_cast<uInt>(n);
            in_pos += n;
        }
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t produced = sizeof buffer - z.avail_out;
        // Tested before the append, so the result never grows past max_output; exactly max_output
        // bytes still pass.
        if (out.size() + produced > max_output) {
            problem = "распакованные данные слишком велики";
            too_large = true;
            break;
        }
        out.append(buffer, produced);
        if (rc == Z_STREAM_END) break;
        if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR) {
            problem = "данные повреждены или не являются сжатым потоком";
        } else if (rc == Z_MEM_ERROR) {
            problem = "недостаточно памяти";
        } else if (rc == Z_BUF_ERROR && z.avail_in == 0 && in_pos == stream.size()) {
            // No input is left and inflate made no progress, so the end of the stream can no
            // longer come.
            problem = "сжатые данные обрываются";
        }
    }
    // Leftovers can sit in the piece already handed to zlib or in pieces not yet fed, so both
    // places are checked.
    if (problem == nullptr && (z.avail_in != 0 || in_pos != stream.size())) {
        problem = "лишние данные после сжатого потока";
    }
    inflateEnd(&z);
    if (too_large) throw ZlibOutputTooLarge(std::string("Ошибка распаковки: ") + problem);
    if (problem != nullptr) throw Error(std::string("Ошибка распаковки: ") + problem);
    return out;
}

}  // namespace orvalis
