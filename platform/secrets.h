#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis {

// Cryptographic helpers on OpenSSL. Byte strings are std::string holding raw
// bytes. Every function may be called from any thread.

// `count` bytes from the operating system's cryptographically secure source.
// Raises Error when the source fails (never returns weak bytes).
std::string SecureRandomBytes(std::size_t count);

// PBKDF2 with HMAC-SHA256 (RFC 8018) of `password` with `salt`, `iterations`
// rounds (at least 1) and a key of `key_length` bytes. Raises Error when the
// library fails or the arguments are out of its range.
std::string Pbkdf2HmacSha256(std::string_view password, std::string_view salt,
                             std::uint32_t iterations, std::size_t key_length);

// Compares two byte strings in time that depends only on their lengths.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// Lower-case hexadecimal of bytes, and back (either case; false for an odd
// length or a character that is not a hexadecimal digit).
std::string ToHex(std::string_view bytes);
bool FromHex(std::string_view hex, std::string* bytes);

// Per-user sealing: protects a small secret (the remembered password) so that
// only the same user on the same machine can read it back. AES-256-GCM with a
// random 32-byte key kept in the key file "seal.key" of mode 0600 in the
// user's configuration folder; the key never leaves that file.
//
// Sealed text: "sealed-aes256gcm$" <nonce hex> "$" <ciphertext hex> "$" <tag hex>.
//
// Any thread; several threads and processes may seal at once (the key file
// is created once, whoever comes first).
class UserSealer {
public:
    // `key_folder` holds the key file; empty: DefaultKeyFolder().
    explicit UserSealer(std::string key_folder = {});
    UserSealer(const UserSealer&) = delete;
    UserSealer& operator=(const UserSealer&) = delete;

    // "<home>/.config/orvalis" with the home folder of the real user id taken
    // from the password database (not $HOME, which the caller controls).
    // Empty when the user has no entry.
    static std::string DefaultKeyFolder();

    const std::string& key_folder() const { return key_folder_; }
    std::string KeyFileName() const;

    // Seals `secret`, creating the folder (mode 0700) and the key file when
    // missing. Raises Error when the key cannot be made or read, or when the
    // key file is not the user's own private file (owned by another user or
    // open to group or others).
    std::string Seal(std::string_view secret) const;

    // The secret of a sealed text, or nothing when it cannot be unsealed:
    // not a sealed text, damaged, sealed with another key, or no usable key
    // file (none is created here). Never raises.
    std::optional<std::string> Unseal(std::string_view sealed) const;

    // True when `text` has the form of a sealed text (whether or not it can
    // be unsealed here).
    static bool LooksSealed(std::string_view text);

private:
    std::optional<std::string> LoadKey() const;
    std::string LoadOrCreateKey() const;

    std::string key_folder_;
};

}  // namespace orvalis
