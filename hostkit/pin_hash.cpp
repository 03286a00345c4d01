#include "hostkit/pin_hash.hpp"

#include <sodium.h>

#include "host/error.hpp"
#include "host/error_numbers.hpp"

namespace mirovandel {
namespace {

void startSodium() {
    if (sodium_init() < 0) throw VbError(kUserError, "libsodium cannot be started", "Users");
}

}  // namespace

std::optional<std::string> pinPolicyViolation(const PinPolicy& policy, const std::string& pin) {
    if (static_cast<int>(pin.size()) < policy.minLength)
        return "the PIN must have at least " + std::to_string(policy.minLength) + " characters";
    if (static_cast<int>(pin.size()) > PinPolicy::kMaxLength)
        return "the PIN must have at most " + std::to_string(PinPolicy::kMaxLength) + " characters";
    for (unsigned char c : pin) {
        if (policy.digitsOnly && (c < '0' || c > '9')) return "the PIN must be digits only";
        if (c < 0x20 || c == 0x7f) return "the PIN must not hold control characters";
    }
    return std::nullopt;
}

std::string hashPin(const std::string& pin, const PinHashCost& cost) {
    startSodium();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, pin.data(), pin.size(), cost.ops, cost.memBytes) != 0)
        throw VbError(kUserError,
                      "The PIN cannot be hashed: " + std::to_string(cost.memBytes >> 20) +
                          " MiB of memory are needed",
                      "Users");
    return out;
}

bool verifyPin(const std::string& hash, const std::string& pin) {
    startSodium();
    if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
    return crypto_pwhash_str_verify(hash.c_str(), pin.data(), pin.size()) == 0;
}

}  // namespace mirovandel
