/*
 * Counts object reads per object, split by the source file and line that asked for them.
 * AccountObjectRead drops out early while counting is off; the first read that finds it on settles
 * the switches through InitAccounting, then adds to the object's record in a table keyed by
 * address. The switches and the table live in function statics, and zResetAccounting returns both
 * to their starting state.
 */
#include "engine/foundation/zArchiverAccount.h"

#include "engine/foundation/zOption.h"

#include <cstring>
#include <memory>

namespace {

struct AccountState {
    // Starts at 1 so that the first read gets past the early return and reaches InitAccounting.
    int on = 1;
    int full = 1;
    int initialised = 0;
    bool switchesGiven = false;
    bool accountSwitch = false;
    bool accountFullSwitch = false;
};

AccountState& State() {
    static AccountState state;
    return state;
}

zCSparseArray<const void*, std::unique_ptr<zCAccountInfo>>& AccountTable() {
    static zCSparseArray<const void*, std::unique_ptr<zCAccountInfo>> table(1031);
    return table;
}

uint32_t NameHash(const zSTRING& name) {
    uint32_t hash = 0;
    // Going through signed char makes bytes above 127 count as negative on every platform;
    // unsigned arithmetic wraps on overflow. "ab" gives 97 * 29 + 98 = 2911.
    for (const char c : name) hash = hash * 29u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    return hash;
}

// Reads from these source files are counted per file under another name.
const char* CountedFileName(const zSTRING& file) {
    static const char* const renames[][2] = {
        {"zWorld", "zVob"},
        {"oGame", "oobjfactory"},
        {"oGameExternal", "oobjfactory"},
    };
    for (const auto& r : renames)
        if (file == r[0]) return r[1];
    return nullptr;
}

}  // namespace

uint32_t zTIndexA::HashValue() const { return NameHash(name); }
uint32_t zTIndexB::HashValue() const { return NameHash(name) + 137u * static_cast<uint32_t>(line); }

void zCAccountInfo::AddCount(const zSTRING& sourceFile, int line, int count) {
    zTIndexA fileKey;
    const char* renamed = CountedFileName(sourceFile);
    fileKey.name = renamed ? zSTRING(renamed) : sourceFile;
    *perFile.Insert(fileKey) += count;
    zTIndexB lineKey;
    lineKey.name = sourceFile;
    lineKey.line = line;
    *perLine.Insert(lineKey) += count;
    total += count;
}

void InitAccounting() {
    AccountState& s = State();
    bool account = false;
    bool full = false;
    if (s.switchesGiven) {
        account = s.accountSwitch;
        full = s.accountFullSwitch;
    } else if (zoptions) {
        // A substring test: -ZACCOUNTFULL also answers ZACCOUNT.
        account = zoptions->HasCommandLineSwitch("ZACCOUNT");
        full = zoptions->HasCommandLineSwitch("ZACCOUNTFULL");
    } else {
        // Leaves initialised at 0, so the next read tries again; reads until then go uncounted.
        return;  // before the option object exists nothing is known
    }
    s.initialised = 1;
    s.on = account || full ? 1 : 0;
    s.full = full ? 1 : 0;
}

// Only stores the switches. Once initialised is set, they take effect at the next InitAccounting
// call.
void zSetAccountingSwitches(bool account, bool accountFull) {
    AccountState& s = State();
    s.switchesGiven = true;
    s.accountSwitch = account;
    s.accountFullSwitch = accountFull;
}

void AccountObjectRead(const void* object, const char* sourceFile, int line, int count) {
    AccountState& s = State();
    if (!s.on) return;
    if (!s.initialised) {
        InitAccounting();
        if (!s.initialised) return;
        if (!s.on) return;
    }
    const char* file = sourceFile ? sourceFile : "";
    if (const char* slash = std::strrchr(file, '\\')) file = slash + 1;
    std::unique_ptr<zCAccountInfo>& info = *AccountTable().Insert(object);
    if (!info) info = std::make_unique<zCAccountInfo>();
    info->AddCount(zSTRING(file), line, count);
}

// The table keeps ownership of the result, which is valid until zResetAccounting; null for an
// object with no counted read.
zCAccountInfo* zFindAccountInfo(const void* object) {
    std::unique_ptr<zCAccountInfo>* info = AccountTable().Find(object);
    return info ? info->get() : nullptr;
}

void zResetAccounting() {
    AccountTable().RemoveAll();
    State() = AccountState{};
}
