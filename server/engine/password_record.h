#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace orvalis {

// The administrator password as the project keeps it: a random salt, an
// iteration count and the PBKDF2-HMAC-SHA256 key derived from the
// password's bytes in code page 1251. The password itself is never held.
//
// Text form: "pbkdf2-sha256$<iterations>$<salt hex>$<key hex>".
//
// A value type; any thread.
class TPasswordRecord {
public:
    // Iterations of every new record.
    static constexpr std::uint32_t DefaultIterations = 200000;
    // The most iterations a record read from a file may ask for, so that a
    // damaged or hostile file cannot make every login take minutes.
    static constexpr std::uint32_t MaxIterations = 5000000;
    static constexpr std::size_t SaltSize = 16;
    static constexpr std::size_t KeySize = 32;

    // A record of Password (UTF-8) with a fresh salt from the secure random
    // source. Raises Error when the random source or the library fails.
    static TPasswordRecord Make(const std::string& Password,
                                std::uint32_t Iterations = DefaultIterations);

    // The record of a text form; nothing for any other text (a wrong prefix,
    // an iteration count of 0 or above MaxIterations, a salt of other than
    // 8 to 64 bytes, a key of other than KeySize bytes, bad hexadecimal).
    static std::optional<TPasswordRecord> Parse(const std::string& Text);

    std::string Text() const;
    std::uint32_t Iterations() const { return iterations_; }

    // True when Password derives the record's key; compared in constant
    // time.
    bool Matches(const std::string& Password) const;

private:
    TPasswordRecord() = default;

    std::uint32_t iterations_ = 0;
    std::string salt_;
    std::string key_;
};

}  // namespace orvalis
