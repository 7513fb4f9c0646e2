// Prime numbers for the sizes of hash tables: trial division by a table of
// small primes that grows on demand (never beyond what the largest number
// tested so far needs) and is never shrunk.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

class zCPrimeTable {
public:
    // Room for every prime below 65536 (6542 of them), which settles every
    // 32-bit number.
    static constexpr int kCapacity = 6641;

    bool IsPrime(uint32_t a);
    // The smallest prime not below a (2 for a <= 2); a itself when a + 1
    // would wrap to 0.
    uint32_t NextPrime(uint32_t a);

    int GetCount() const { return count.load(std::memory_order_acquire); }
    uint16_t GetPrime(int i) const { return table[i]; }

private:
    bool PassesTrialDivision(uint32_t a);
    // Makes sure the table has more than i entries; false when every 16-bit
    // prime is in it already.
    bool Extend(int i);

    uint16_t table[kCapacity] = {};
    std::atomic<int> count{0};
    std::mutex extendLock;  // sizes may be asked by the loader thread too
};

// The program-wide table.
bool IsPrime(uint32_t a);
uint32_t NextPrime(uint32_t a);
zCPrimeTable& zPrimeTable();
