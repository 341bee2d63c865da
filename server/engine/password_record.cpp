/*
 * Makes, writes, reads and checks password records. Make and Matches run the same derivation, code
 * page conversion included, so changing it in one of them alone would make correct passwords fail.
 * Text writes the count, salt and key as the three fields that Parse reads back.
 */
#include "server/engine/password_record.h"

#include <string_view>

#include "platform/cp1251.h"
#include "platform/secrets.h"

namespace orvalis {

namespace {

constexpr std::string_view kPrefix = "pbkdf2-sha256$";

}  // namespace

TPasswordRecord TPasswordRecord::Make(const std::string& Password, std::uint32_t Iterations) {
    TPasswordRecord record;
    // The count is not tested here; keep it from 1 to MaxIterations, or Parse refuses the record's
    // text.
    record.iterations_ = Iterations;
    record.salt_ = SecureRandomBytes(SaltSize);
    record.key_ = Pbkdf2HmacSha256(Utf8ToCp1251(Password), record.salt_, Iterations, KeySize);
    return record;
}

std::optional<TPasswordRecord> TPasswordRecord::Parse(const std::string& Text) {
    std::string_view rest(Text);
    if (rest.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    rest.remove_prefix(kPrefix.size());
    const auto d1 = rest.find('$');
    if (d1 == std::string_view::npos) return std::nullopt;
    const auto d2 = rest.find('$', d1 + 1);
    if (d2 == std::string_view::npos) return std::nullopt;
    const std::string_view count = rest.substr(0, d1);
    // Ten digits reach 9999999999 at most, so the 64-bit sum cannot overflow before the range test
    // below.
    if (count.empty() || count.size() > 10) return std::nullopt;
    std::uint64_t iterations = 0;
    for (char c : count) {
        if (c < '0' || c > '9') return std::nullopt;
        iterations = iterations * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (iterations < 1 || iterations > MaxIterations) return std::nullopt;
    TPasswordRecord record;
    record.iterations_ = static_cast<std::uint32_t>(iterations);
    if (!FromHex(rest.substr(d1 + 1, d2 - d1 - 1), &record.salt_) ||
        !FromHex(rest.substr(d2 + 1), &record.key_) || record.salt_.size() < 8 ||
        record.salt_.size() > 64 || record.key_.size() != KeySize) {
        return std::nullopt;
    }
    return record;
}

std::string TPasswordRecord::Text() const {
    return std::string(kPrefix) + std::to_string(iterations_) + "$" + ToHex(salt_) + "$" +
           ToHex(key_);
}

bool TPasswordRecord::Matches(const std::string& Password) const {
    // The record's own salt and count are used, so records made with another iteration count still
    // match.
    return ConstantTimeEqual(
        Pbkdf2HmacSha256(Utf8ToCp1251(Password), salt_, iterations_, KeySize), key_);
}

}  // namespace orvalis
