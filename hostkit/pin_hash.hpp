#pragma once
// PINs are kept only as Argon2id hashes in libsodium's string form, which
// carries its own salt and cost, so a cost changed later still verifies the
// hashes made before.
#include <optional>
#include <string>

namespace mirovandel {

// What a new PIN must be (pin_min_length, pin_digits_only).
struct PinPolicy {
    int minLength = 4;
    bool digitsOnly = true;
    static constexpr int kMaxLength = 64;
};

// Why pin breaks the policy (an English sentence), or nothing.
std::optional<std::string> pinPolicyViolation(const PinPolicy& policy, const std::string& pin);

// The cost of one hash: about 0.34 s and 256 MiB on the reference machine
// (libsodium's moderate limits; bench/login_bench.cpp). Tests pass a lower one.
struct PinHashCost {
    unsigned long long ops = 3;
    std::size_t memBytes = std::size_t{256} << 20;
};

// Throws VbError(kUserError) when libsodium cannot run or lacks the memory.
std::string hashPin(const std::string& pin, const PinHashCost& cost = {});
// False for a wrong PIN and for a text that is no hash.
bool verifyPin(const std::string& hash, const std::string& pin);

}  // namespace mirovandel
