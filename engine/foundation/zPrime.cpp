#include "engine/foundation/zPrime.h"

namespace {

constexpr uint16_t kLargestPrime16 = 65521;

}  // namespace

bool zCPrimeTable::Extend(int i) {
    std::lock_guard<std::mutex> guard(extendLock);
    int n = count.load(std::memory_order_relaxed);
    if (n > i) return true;
    if (n == 0) table[n++] = 2;
    while (n <= i) {
        if (table[n - 1] == kLargestPrime16) {
            count.store(n, std::memory_order_release);
            return false;
        }
        // Every prime up to the square root of a candidate below twice the
        // last prime is in the table already.
        for (uint32_t c = table[n - 1] + 1u;; ++c) {
            bool prime = true;
            for (int k = 0; k < n; ++k) {
                const uint32_t b = table[k];
                if (c < b * b) break;
                if (c % b == 0) {
                    prime = false;
                    break;
                }
            }
            if (prime) {
                table[n++] = static_cast<uint16_t>(c);
                break;
            }
        }
    }
    count.store(n, std::memory_order_release);
    return true;
}

bool zCPrimeTable::PassesTrialDivision(uint32_t a) {
    for (int i = 0;; ++i) {
        // Past the last 16-bit prime no divisor is left: a number that none
        // of them divides is prime (every 32-bit composite has one).
        if (i >= count.load(std::memory_order_acquire) && !Extend(i)) return true;
        const uint32_t b = table[i];
        if (a < b * b) return true;
        if (a % b == 0) return false;
    }
}

bool zCPrimeTable::IsPrime(uint32_t a) { return a > 1 && PassesTrialDivision(a); }

uint32_t zCPrimeTable::NextPrime(uint32_t a) {
    for (;;) {
        if (a > 1 && PassesTrialDivision(a)) return a;
        if (a + 1 == 0) return a;
        ++a;
    }
}

zCPrimeTable& zPrimeTable() {
    static zCPrimeTable table;
    return table;
}

bool IsPrime(uint32_t a) { return zPrimeTable().IsPrime(a); }
uint32_t NextPrime(uint32_t a) { return zPrimeTable().NextPrime(a); }
