/*
 * Wraps OpenSSL for random bytes, key derivation, comparison and hexadecimal text, and seals small
 * secrets under a per-user key file. Sealing obtains the key, creating it if needed, encrypts
 * under a fresh nonce and joins three hexadecimal fields behind a fixed prefix. Unsealing splits
 * and decodes those fields, loads the key without creating one and hands out text only after the
 * tag has verified. Both directions must agree on the prefix, the associated data and the size
 * constants. The key file is the state that processes share; it gets its final name by a hard link
 * to a finished temporary file.
 */
#include "platform/secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/error.h"
#include "platform/files.h"

namespace orvalis {

namespace {

constexpr std::string_view kSealPrefix = "sealed-aes256gcm$";
// Authenticated with every seal but not stored in the text: after a change here, texts sealed
// earlier fail their tag check in Unseal.
constexpr std::string_view kSealAad = "orvalis user seal 1";
// EVP takes the key as a bare pointer and reads 32 bytes for AES-256, so ReadKeyFile must never
// return a shorter string.
constexpr std::size_t kKeySize = 32;
// This is OpenSSL's default nonce length for GCM, which is why neither direction sets a length on
// the context.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Wipes a key from memory when it goes out of scope.
struct WipedString {
    std::string bytes;
    ~WipedString() {
        if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

std::string KeyFileError(const std::string& path, const std::string& why) {
    return "Ошибка ключа защиты \"" + path + "\": " + why;
}

// Reads the key file if it exists and is the user's private 32-byte file.
// Raises Error for a file that exists but is not usable.
std::optional<std::string> ReadKeyFile(const std::string& path) {
    // O_NOFOLLOW makes a symbolic link at this name an error instead of opening its target.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // Only a missing file counts as "no key". LoadOrCreateKey creates one on that answer, so
        // every other failure has to throw.
        if (errno == ENOENT) return std::nullopt;
        throw Error(KeyFileError(path, std::strerror(errno)));
    }
    struct stat st;
    // The spare byte exposes files that are too long: a 40-byte file yields 33 bytes and is
    // refused below, while a proper one yields exactly 32.
    std::string key(kKeySize + 1, '\0');
    ssize_t got = -1;
    // Checking the open descriptor rather than the path ensures that the file examined is the file
    // read.
    const bool stat_ok = ::fstat(fd, &st) == 0;
    if (stat_ok) got = ::read(fd, key.data(), key.size());
    ::close(fd);
    if (!stat_ok || !S_ISREG(st.st_mode)) throw Error(KeyFileError(path, "не файл"));
    // Any group or other permission bit refuses the file: 0600 & 077 is 0 and passes, 0640 & 077
    // is 040 and fails. The bytes are already in memory here, hence the wipe before throwing.
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        OPENSSL_cleanse(key.data(), key.size());
        throw Error(KeyFileError(path, "файл доступен не только владельцу"));
    }
    // Covers a failed read (-1) as well as a short or long file.
    if (got != static_cast<ssize_t>(kKeySize)) {
        OPENSSL_cleanse(key.data(), key.size());
        throw Error(KeyFileError(path, "неверный размер ключа"));
    }
    key.resize(kKeySize);
    return key;
}

// Makes one level only, so the parent has to exist first. A path that already exists is accepted
// as it stands; 0700 applies only to a folder made here.
void CreatePrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return;
    throw Error("Ошибка создания каталога " + path);
}

}  // namespace

std::string SecureRandomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    // RAND_bytes takes an int, so the range test must come before the cast.
    if (count > INT_MAX ||
        RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
        throw Error("Ошибка источника случайных чисел");
    }
    return bytes;
}

std::string Pbkdf2HmacSha256(std::string_view password, std::string_view salt,
                             std::uint32_t iterations, std::size_t key_length) {
    // The sizes and the iteration count are passed on as int, so they are bounded before the
    // casts. The limit of 1024 bytes on the key is this function's own.
    if (iterations < 1 || iterations > INT_MAX || password.size() > INT_MAX ||
        salt.size() > INT_MAX || key_length < 1 || key_length > 1024) {
        throw Error("Недопустимые параметры PBKDF2");
    }
    std::string key(key_length, '\0');
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()),
                          static_cast<int>(salt.size()), static_cast<int>(iterations),
                          EVP_sha256(), static_cast<int>(key_length),
                          reinterpret_cast<unsigned char*>(key.data())) != 1) {
        throw Error("Ошибка вычисления PBKDF2");
    }
    return key;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    // CRYPTO_memcmp goes through all the bytes instead of stopping at the first difference.
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string ToHex(std::string_view bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // Without the cast a byte above 0x7F could be negative and index outside the table. 0xA7
        // gives digits 10 and 7, "a7".
        const auto b = static_cast<unsigned char>(c);
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 15]);
    }
    return hex;
}

// Decodes into a local string and assigns it only at the end, so a failure leaves *bytes
// untouched. Empty input succeeds, which Unseal needs for a sealed empty secret.
bool FromHex(std::string_view hex, std::string* bytes) {
    if (hex.size() % 2 != 0) return false;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    *bytes = std::move(out);
    return true;
}

UserSealer::UserSealer(std::string key_folder)
    : key_folder_(key_folder.empty() ? DefaultKeyFolder() : std::move(key_folder)) {}

std::string UserSealer::DefaultKeyFolder() {
    // The strings that entry points to live in this buffer, so it must last until pw_dir has been
    // used. If it is too small, the lookup fails and counts as no entry.
    std::vector<char> buffer(16384);
    passwd entry;
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
        return {};
    }
    return JoinPath(JoinPath(found->pw_dir, ".config"), "orvalis");
}

std::string UserSealer::KeyFileName() const {
    return key_folder_.empty() ? std::string() : JoinPath(key_folder_, "seal.key");
}

std::optional<std::string> UserSealer::LoadKey() const {
    if (key_folder_.empty()) return std::nullopt;
    return ReadKeyFile(KeyFileName());
}

std::string UserSealer::LoadOrCreateKey() const {
    if (key_folder_.empty()) throw Error("Не найден каталог настроек пользователя");
    // An existing key is always reused; an unusable file throws here and is not replaced.
    if (auto key = LoadKey()) return *key;

    CreatePrivateFolder(FolderOf(key_folder_));
    CreatePrivateFolder(key_folder_);
    const std::string path = KeyFileName();
    WipedString key{SecureRandomBytes(kKeySize)};
    // The process id and eight random hexadecimal digits keep threads and processes off each
    // other's temporary file. It lies beside the final name because a hard link cannot cross file
    // systems.
    const std::string temp = path + ".new-" + std::to_string(::getpid()) + "-" +
                             ToHex(SecureRandomBytes(4));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw Error(KeyFileError(path, std::strerror(errno)));
    // A short write counts as failure, and fsync comes before the link so that the final name
    // never refers to unwritten key bytes.
    const bool written = ::write(fd, key.bytes.data(), kKeySize) == static_cast<ssize_t>(kKeySize) &&
                         ::fsync(fd) == 0;
    // Saved at once, because close and unlink may change errno.
    const int write_error = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temp.c_str());
        throw Error(KeyFileError(path, std::strerror(write_error)));
    }
    // A hard link never replaces: when another process made its key first,
    // that key wins and ours is dropped.
    const bool linked = ::link(temp.c_str(), path.c_str()) == 0;
    const int link_error = errno;
    ::unlink(temp.c_str());
    if (!linked && link_error != EEXIST) throw Error(KeyFileError(path, std::strerror(link_error)));
    // Reads the key back instead of returning its own: if another process won the race, text
    // sealed with the dropped key could never be opened.
    if (auto stored = LoadKey()) return *stored;
    throw Error(KeyFileError(path, "ключ не создан"));
}

std::string UserSealer::Seal(std::string_view secret) const {
    WipedString key{LoadOrCreateKey()};
    // GCM breaks down when a nonce repeats under one key, so each call draws a new one; sealing
    // the same secret twice gives different texts.
    const std::string nonce = SecureRandomBytes(kNonceSize);
    CipherContext ctx(EVP_CIPHER_CTX_new());
    std::string cipher(secret.size(), '\0');
    std::string tag(kTagSize, '\0');
    int len = 0;
    const auto* k = reinterpret_cast<const unsigned char*>(key.bytes.data());
    const auto* n = reinterpret_cast<const unsigned char*>(nonce.data());
    // The order is fixed: key and nonce, associated data (null output), secret, final step, then
    // the tag. The chain stops at the first failure, and the size test precedes the cast to int.
    const bool ok =
        ctx && secret.size() <= INT_MAX &&
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, k, n) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len,
                          reinterpret_cast<const unsigned char*>(kSealAad.data()),
                          static_cast<int>(kSealAad.size())) == 1 &&
        EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()), &len,
                          reinterpret_cast<const unsigned char*>(secret.data()),
                          static_cast<int>(secret.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()) + len,
                            &len) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            tag.data()) == 1;
    if (!ok) throw Error("Ошибка шифрования");
    // After the prefix, a 5-byte secret takes 24 + 1 + 10 + 1 + 32 = 68 characters.
    return std::string(kSealPrefix) + ToHex(nonce) + "$" + ToHex(cipher) + "$" + ToHex(tag);
}

bool UserSealer::LooksSealed(std::string_view text) {
    return text.substr(0, kSealPrefix.size()) == kSealPrefix;
}

std::optional<std::string> UserSealer::Unseal(std::string_view sealed) const {
    if (!LooksSealed(sealed)) return std::nullopt;
    std::string_view rest = sealed.substr(kSealPrefix.size());
    const auto d1 = rest.find('$');
    // A missing first separator is carried over into d2, so the one test below covers both.
    const auto d2 = d1 == std::string_view::npos ? d1 : rest.find('$', d1 + 1);
    if (d2 == std::string_view::npos) return std::nullopt;
    std::string nonce, cipher, tag;
    // With a 5-byte secret d1 is 24 and d2 is 35, so the middle field has 35 - 24 - 1 = 10 digits.
    // A further '$' lands in the tag field and fails FromHex.
    if (!FromHex(rest.substr(0, d1), &nonce) || !FromHex(rest.substr(d1 + 1, d2 - d1 - 1), &cipher) ||
        !FromHex(rest.substr(d2 + 1), &tag) || nonce.size() != kNonceSize ||
        tag.size() != kTagSize || cipher.size() > INT_MAX) {
        return std::nullopt;
    }
    WipedString key;
    try {
        auto loaded = LoadKey();
        if (!loaded) return std::nullopt;
        key.bytes = std::move(*loaded);
    } catch (const Error&) {
        return std::nullopt;  // an unusable key file unseals nothing
    }
    CipherContext ctx(EVP_CIPHER_CTX_new());
    std::string plain(cipher.size(), '\0');
    int len = 0;
    // The tag must be set before the final step, which is what verifies it; until then the bytes
    // in plain are unauthenticated.
    const bool ok =
        ctx &&
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.bytes.data()),
                           reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len,
                          reinterpret_cast<const unsigned char*>(kSealAad.data()),
                          static_cast<int>(kSealAad.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                          reinterpret_cast<const unsigned char*>(cipher.data()),
                          static_cast<int>(cipher.size())) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                            tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len,
                            &len) == 1;
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    return plain;
}

}  // namespace orvalis
