// Usage accounting of archive reads: for every object read through
// zCArchiver::ReadObjectAccount, how often it was read from which source file
// and line. Switched on by the command-line switches -ZACCOUNT or
// -ZACCOUNTFULL, read through the option object at the first record after it
// exists (records made before are dropped); the counts stay in memory for the
// whole run (nothing reports them).
#pragma once

#include "engine/foundation/zSparseArray.h"
#include "engine/foundation/zString.h"

#include <cstdint>

// Source file name; equal when the bytes are equal.
struct zTIndexA {
    zSTRING name;
    bool operator==(const zTIndexA& o) const { return name == o.name; }
    // Sum of c[i] * 29^(n-1-i) over the (signed) characters, modulo 2^32.
    uint32_t HashValue() const;
};

// Source file name and line.
struct zTIndexB {
    zSTRING name;
    int line = 0;
    bool operator==(const zTIndexB& o) const { return line == o.line && name == o.name; }
    uint32_t HashValue() const;  // name's hash + 137 * line
};

template <>
struct zTSparseKeyTraits<zTIndexA> {
    static bool Equal(const zTIndexA& a, const zTIndexA& b) { return a == b; }
    static void Hash(const zTIndexA& k, const zCSparseArrayBase& t, uint32_t& index, uint32_t& step) {
        t.HashWord(k.HashValue(), index, step);
    }
};

template <>
struct zTSparseKeyTraits<zTIndexB> {
    static bool Equal(const zTIndexB& a, const zTIndexB& b) { return a == b; }
    static void Hash(const zTIndexB& k, const zCSparseArrayBase& t, uint32_t& index, uint32_t& step) {
        t.HashWord(k.HashValue(), index, step);
    }
};

// The reads of one object.
class zCAccountInfo {
public:
    zCAccountInfo() : perFile(7), perLine(13) {}
    // Per file (zWorld counts as zVob, oGame and oGameExternal as
    // oobjfactory), per file and line (as given), and in total.
    void AddCount(const zSTRING& sourceFile, int line, int count);

    int GetTotal() const { return total; }

private:
    friend struct zCAccountInfoTestAccess;
    zCSparseArray<zTIndexA, int> perFile;
    zCSparseArray<zTIndexB, int> perLine;
    int total = 0;
};

// Records `count` reads of the object from the source location (the file
// name is taken behind its last backslash). Does nothing while the
// accounting is off.
void AccountObjectRead(const void* object, const char* sourceFile, int line, int count);
// Reads the switches from the option object (or takes those handed in);
// does nothing while neither is there.
void InitAccounting();
// Hands in the switches directly, in place of the option object's command
// line (either switches the accounting on).
void zSetAccountingSwitches(bool account, bool accountFull);
// The record of an object, null when none (for inspection and tests).
zCAccountInfo* zFindAccountInfo(const void* object);
// Forgets every record and the switches (tests).
void zResetAccounting();
