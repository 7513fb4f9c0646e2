/*
 * Keeps a list of items sorted by category and by rules within each category, and moves items
 * between that list and the game world. The list holds one reference on each entry: InsertSorted
 * takes it, and removal or clearing gives it up. Insert merges stackable items or sorts the item
 * in and then detaches it from the world, while Remove and RemoveAmount put items back into the
 * world. The sort order comes from static category ranks, which the first container reads from the
 * options. Trade constants are cached per script parser and looked up again when the game's parser
 * changes. Savegames store the entries one by one, and reading sends them through Insert again.
 */
#include "game/items/oItemContainer.h"

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zArchiverLists.h"
#include "engine/foundation/zAssert.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/render/zTexture.h"
#include "engine/script/zParser.h"
#include "game/items/oItem.h"
#include "game/session/oGame.h"
#include "game/session/oWorld.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

// Indexed by category, so the order must match the INV_ constants. The names stay upper-case
// because ParseCategoryOrder compares them with upper-cased words.
const char* const oCItemContainer::kCategoryNames[INV_MAX] = {"NONE", "COMBAT", "ARMOR", "RUNE", "MAGIC",
                                                              "FOOD", "POTION", "DOCS",  "OTHER"};

namespace {

// Default ranks: COMBAT, POTION, FOOD, ARMOR, MAGIC, RUNE, DOCS, OTHER, NONE.
constexpr int kDefaultRanks[oCItemContainer::INV_MAX] = {8, 0, 3, 5, 4, 2, 1, 6, 7};
// Indexed by category; the lower rank is listed first. The values stay a permutation of 0 to
// INV_MAX - 1, so two different categories never tie.
int s_ranks[oCItemContainer::INV_MAX] = {8, 0, 3, 5, 4, 2, 1, 6, 7};
bool s_ranksRead = false;

// The parser the four values below were read from. Only its address is compared, so new script
// data in the same parser object needs ResetCaches.
const zCScriptParser* s_constantsParser = nullptr;
// 0 means not read yet; GetTradeValueMultiplier stores only positive values here.
float s_tradeMultiplier = 0.0f;
zSTRING s_currencyName;
zSTRING s_currencyLabel;  // empty until read
// Negative while unresolved, which makes GetCurrencyInstanceIndex look it up again on each call.
int s_currencyIndex = -1;

// Most objects a plain container reads from one archive.
constexpr int kMaxContainerItems = 4096;

oCWorld* GameWorld() { return ogame ? ogame->AsGameWorld() : nullptr; }

// Returns the current game parser, or null without a game, and drops the cached constants when it
// differs from the last one. Each getter calls this before it looks at its cached value; otherwise
// it could return a constant of the previous script.
zCScriptParser* ConstantsParser() {
    zCScriptParser* parser = ogame ? &ogame->GetGameParser() : nullptr;
    if (parser != s_constantsParser) {
        s_constantsParser = parser;
        s_tradeMultiplier = 0.0f;
        s_currencyName.clear();
        s_currencyLabel.clear();
        s_currencyIndex = -1;
    }
    return parser;
}

}  // namespace

oCItemContainer::oCItemContainer() {
    columns = MaxColumnsSetting();
    rows = MaxRowsSetting();
    visibleCells = columns * rows;
    transferCount = 1;
    if (!s_ranksRead) ReadCategoryOrder();
}

oCItemContainer::~oCItemContainer() {
    ForgetScreen();
    DeleteContents();
}

// ---- order ------------------------------------------------------------------------------------------

int oCItemContainer::CategoryOfItem(const oCItem* item) {
    // A null item is the only way to get INV_NONE; an item without a known kind gets INV_OTHER.
    if (!item) return INV_NONE;
    // The main flag is compared as a whole, not bit by bit. A combination of kinds, or the -1 of
    // an unbound item, therefore ends in INV_OTHER.
    switch (item->GetMainFlag()) {
    case oCItem::ITEM_KAT_NF:
    case oCItem::ITEM_KAT_FF:
    case oCItem::ITEM_KAT_MUN: return INV_COMBAT;
    case oCItem::ITEM_KAT_ARMOR: return INV_ARMOR;
    case oCItem::ITEM_KAT_RUNE: return INV_RUNE;
    case oCItem::ITEM_KAT_MAGIC: return INV_MAGIC;
    case oCItem::ITEM_KAT_FOOD: return INV_FOOD;
    case oCItem::ITEM_KAT_POTIONS: return INV_POTION;
    case oCItem::ITEM_KAT_DOCS: return INV_DOCS;
    default: return INV_OTHER;
    }
}

// Turns a comma-separated list of category names into ranks, the position of a name being its
// rank: with "COMBAT, POTION, ..." COMBAT gets 0 and POTION 1. Case and surrounding blanks don't
// matter. Every category must occur once among the first INV_MAX words; text after those is not
// looked at. On failure it returns false and leaves ranks untouched.
bool oCItemContainer::ParseCategoryOrder(const zSTRING& text, int ranks[INV_MAX]) {
    int parsed[INV_MAX];
    std::fill(parsed, parsed + INV_MAX, -1);
    size_t pos = 0;
    for (int k = 0; k < INV_MAX; ++k) {
        // After the last word pos is size + 1, so a list that is too short fails here. After a
        // trailing comma pos equals size, and the empty word fails below instead.
        if (pos > text.size()) return false;
        size_t end = text.find(',', pos);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(pos, end - pos);
        pos = end + 1;
        const size_t first = word.find_first_not_of(" \t");
        if (first == std::string::npos) return false;
        word = word.substr(first, word.find_last_not_of(" \t") - first + 1);
        const zSTRING upper = zSTRING(word).Upper();
        int category = -1;
        for (int c = 0; c < INV_MAX; ++c)
            if (upper == kCategoryNames[c]) category = c;
        // Rejecting unknown and repeated names ensures that INV_MAX accepted words fill every
        // slot, so no -1 reaches ranks.
        if (category < 0 || parsed[category] >= 0) return false;
        parsed[category] = k;
    }
    std::copy(parsed, parsed + INV_MAX, ranks);
    return true;
}

// Marks the order as read even when there are no options yet; the defaults then stay in force
// until ResetCaches.
void oCItemContainer::ReadCategoryOrder() {
    s_ranksRead = true;
    std::copy(kDefaultRanks, kDefaultRanks + INV_MAX, s_ranks);
    if (!zoptions) return;
    const zSTRING text = zoptions->GetString("GAME", "invCatOrder", kDefaultCategoryOrder);
    // The result can be ignored: a rejected text leaves the defaults copied above.
    ParseCategoryOrder(text, s_ranks);
}

int oCItemContainer::GetCategoryRank(int category) {
    // An invalid category ranks behind all valid ones.
    return category >= 0 && category < INV_MAX ? s_ranks[category] : INV_MAX;
}

namespace {

int Sign(long long v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

int CombatSubKind(const oCItem* item) {
    switch (item->GetMainFlag()) {
    case oCItem::ITEM_KAT_NF: return 0;
    case oCItem::ITEM_KAT_FF: return 1;
    case oCItem::ITEM_KAT_MUN: return 2;
    default: return 3;
    }
}

// Amulets come first, then items with ITEM_DROPPED, then the rest. An item with both flags counts
// as an amulet.
int MagicGroup(const oCItem* item) {
    if (item->TestFlags(oCItem::ITEM_AMULET)) return 0;
    if (item->TestFlags(oCItem::ITEM_DROPPED)) return 1;
    return 2;
}

int OtherGroup(const oCItem* item) {
    if (item->GetInstanceName() == "ITLSTORCHBURNING") return 0;
    if (item->TestFlags(oCItem::ITEM_MISSION)) return 1;
    return 2;
}

}  // namespace

// Negative when a is listed before b, positive when after, 0 when they tie. Category rank decides
// first, then the rules of the shared category, then the instance name, so two items of one
// instance normally end up side by side.
int oCItemContainer::CompareItems(const oCItem* a, const oCItem* b) {
    const int categoryA = CategoryOfItem(a), categoryB = CategoryOfItem(b);
    if (int d = Sign(GetCategoryRank(categoryA) - GetCategoryRank(categoryB))) return d;
    // Reached only when both are null, since an item never shares the category of a null pointer
    // and ranks are distinct.
    if (!a || !b) return 0;
    if (categoryA == categoryB) {
        switch (categoryA) {
        case INV_COMBAT: {
            const int kindA = CombatSubKind(a), kindB = CombatSubKind(b);
            if (int d = Sign(kindA - kindB)) return d;
            // Melee and ranged weapons are sorted by damage, strongest first: with 50 for a and 30
            // for b, 30 - 50 gives -1 and a comes first. Munition skips this and goes by name. The
            // subtraction is done in long long so that extreme script values can't overflow.
            if (kindA <= 1)
                if (int d = Sign(static_cast<long long>(b->SumDamage()) - a->SumDamage())) return d;
            break;
        }
        case INV_ARMOR:
            // Wear place ascending, then total protection descending.
            if (int d = Sign(static_cast<long long>(a->GetWear()) - b->GetWear())) return d;
            if (int d = Sign(static_cast<long long>(b->GetProtectionTotal()) - a->GetProtectionTotal())) return d;
            break;
        case INV_MAGIC:
            if (int d = Sign(MagicGroup(a) - MagicGroup(b))) return d;
            break;
        case INV_FOOD: {
            int amountA = 0, amountB = 0;
            // Food groups ascend; within a group the larger amount comes first.
            const int groupA = a->GetFoodEffect(amountA), groupB = b->GetFoodEffect(amountB);
            if (int d = Sign(groupA - groupB)) return d;
            if (int d = Sign(static_cast<long long>(amountB) - amountA)) return d;
            break;
        }
        case INV_OTHER:
            if (int d = Sign(OtherGroup(a) - OtherGroup(b))) return d;
            break;
        default: break;
        }
    }
    const zSTRING nameA = a->GetInstanceName(), nameB = b->GetInstanceName();
    return Sign(std::strcmp(nameA.c_str(), nameB.c_str()));
}

// ---- trade and currency -------------------------------------------------------------------------------

float oCItemContainer::GetTradeValueMultiplier() {
    zCScriptParser* parser = ConstantsParser();
    if (s_tradeMultiplier > 0.0f) return s_tradeMultiplier;
    float value = 0.0f;
    if (zCScriptSymbol* symbol = parser ? parser->FindSymbol("TRADE_VALUE_MULTIPLIER") : nullptr) {
        // The script symbol hands out its float as the raw bits of an int, so the bits are copied,
        // not converted. Without a symbol the value stays 0 and the default below applies.
        int bits = 0;
        symbol->GetIntValue(bits);
        std::memcpy(&value, &bits, sizeof value);
    }
    // The default is cached too, so a missing constant is not searched for again until the parser
    // changes or ResetCaches runs.
    s_tradeMultiplier = value > 0.0f ? value : 0.3f;
    return s_tradeMultiplier;
}

zSTRING oCItemContainer::GetCurrencyInstanceName() {
    zCScriptParser* parser = ConstantsParser();
    if (s_currencyName.empty() && parser) {
        if (parser->FindSymbol("TRADE_CURRENCY_INSTANCE")) {
            const int index = parser->FindSymbolIndex("TRADE_CURRENCY_INSTANCE");
            s_currencyName = parser->GetSymbolText(index, 0);
        }
    }
    // The fallback name is not cached, so the script is asked again on the next call.
    return s_currencyName.empty() ? zSTRING("ITMI_GOLD") : s_currencyName;
}

int oCItemContainer::GetCurrencyInstanceIndex() {
    zCScriptParser* parser = ConstantsParser();
    if (s_currencyIndex < 0 && parser) s_currencyIndex = parser->FindSymbolIndex(GetCurrencyInstanceName());
    return s_currencyIndex;
}

zSTRING oCItemContainer::GetCurrencyLabel() {
    zCScriptParser* parser = ConstantsParser();
    if (s_currencyLabel.IsEmpty()) {
        if (parser && parser->FindSymbol("NAME_Currency"))
            s_currencyLabel = parser->GetSymbolText(parser->FindSymbolIndex("NAME_Currency"), 0);
        if (s_currencyLabel.IsEmpty()) s_currencyLabel = "Gold: ";
    }
    return s_currencyLabel;
}

// Null without a game world or when the created object is not an item. Unlike SplitOff, this
// neither lists the item in the world nor releases a reference.
oCItem* oCItemContainer::CreateCurrencyItem(int amount) {
    oCWorld* world = GameWorld();
    if (!world) return nullptr;
    auto* item = zDYNAMIC_CAST<oCItem>(world->CreateVobFromInstance(oCWorld::kKindItem, GetCurrencyInstanceName()));
    if (item) item->SetAmount(amount);
    return item;
}

int oCItemContainer::DetachFromGameWorld(oCItem* item) {
    oCWorld* world = GameWorld();
    if (!world || !item) return 0;
    world->DetachVob(item);
    return 1;
}

// Replaces the low 16 bits of packed with a step that suits the amount and keeps the high 16 bits.
// For packed 0x00020001 and amount 250 the step is 100, giving 0x00020064. The largest step,
// 10000, still fits into 16 bits.
int oCItemContainer::StepForAmount(int packed, int amount) {
    int step = 10000;
    if (amount < 10) step = 1;
    else if (amount < 100) step = 10;
    else if (amount < 1000) step = 100;
    else if (amount <= 9999) step = 1000;
    return static_cast<int>((static_cast<uint32_t>(packed) & 0xFFFF0000u) | static_cast<uint32_t>(step));
}

// Until the next container is constructed and reads the options again, the default ranks apply.
// Lists that are already filled are not sorted again.
void oCItemContainer::ResetCaches() {
    s_ranksRead = false;
    std::copy(kDefaultRanks, kDefaultRanks + INV_MAX, s_ranks);
    s_constantsParser = nullptr;
    s_tradeMultiplier = 0.0f;
    s_currencyName.clear();
    s_currencyLabel.clear();
    s_currencyIndex = -1;
    ResetScreenSettings();
}

// ---- list ---------------------------------------------------------------------------------------------

oCItem* oCItemContainer::GetItem(int position) const {
    return position >= 0 && position < GetNumItems() ? contents[static_cast<size_t>(position)] : nullptr;
}

int oCItemContainer::IndexOf(const oCItem* item) const {
    auto it = std::find(contents.begin(), contents.end(), item);
    return it == contents.end() ? -1 : static_cast<int>(it - contents.begin());
}

bool oCItemContainer::Contains(const oCItem* item) const { return item && IndexOf(item) >= 0; }

int oCItemContainer::GetSelectedCount() const {
    const oCItem* item = GetSelectedItem();
    return item ? item->GetAmount() : 0;
}

void oCItemContainer::InsertSorted(oCItem* item) {
    // Stops at the first entry that sorts strictly after the item, so equal items keep their order
    // of insertion. This relies on the list being sorted already.
    auto it = std::find_if(contents.begin(), contents.end(),
                           [item](const oCItem* listed) { return CompareItems(listed, item) > 0; });
    contents.insert(it, item);
    item->AddReference();
}

// Takes the entry out without releasing it: the list's reference passes to the caller, who must
// release it or hand it on. The index must be valid.
oCItem* oCItemContainer::Unlink(size_t index) {
    oCItem* item = contents[index];
    contents.erase(contents.begin() + static_cast<std::ptrdiff_t>(index));
    CheckSelection();
    return item;
}

void oCItemContainer::DeleteContents() {
    std::vector<oCItem*> old;
    // The list is emptied before the first Release, so anything that runs during an item's
    // destruction finds no half-released entries in it.
    old.swap(contents);
    for (oCItem* item : old) item->Release();
    CheckSelection();
}

// no caller here: chests and NPC containers fill their lists through Insert; a list owned elsewhere is shown by this
void oCItemContainer::SetContents(const std::vector<oCItem*>& items) {
    // The old references go before new ones are taken, so an item that is in both lists needs
    // another holder to survive.
    DeleteContents();
    ownsContents = 0;
    for (oCItem* item : items) {
        if (!item || Contains(item)) continue;
        // Bypasses Insert on purpose of effect: stacks of one instance stay separate and the items
        // are not detached from the game world.
        InsertSorted(item);
        item->RotateForInventory(1.0f);
    }
    CheckSelection();
}

// no caller here: the screen draws none of these textures; a modder's screen can ask for them
void oCItemContainer::LoadTextures() {
    static bool loaded = false;
    if (loaded) return;
    // Set before loading, so a texture that fails to load is not tried again.
    loaded = true;
    if (zoptions) zoptions->ChangeDir(DIR_TEX_DESKTOP);
    static const char* const names[] = {"invchest.tga", "equip.tga",    "cursor.tga", "cursor_equip.tga",
                                        "arroleft.tga", "arrorite.tga", "arroup.tga", "arrodown.tga"};
    for (const char* name : names)
        if (zCTexture* texture = zCTexture::LoadByName(name)) texture->Release();  // cached by the resource manager
}

namespace {

// A new item of the instance holding `amount`, listed in the game world;
// null without a world.
oCItem* SplitOff(const oCItem* from, int amount) {
    oCWorld* world = GameWorld();
    if (!world) return nullptr;
    auto* part = zDYNAMIC_CAST<oCItem>(world->CreateVob(oCWorld::kKindItem, from->GetInstanceIndex()));
    if (!part) return nullptr;
    part->SetAmount(amount);
    world->AddVobToLists(part);
    // Drops the reference from creation; from here on the world's lists keep the part alive, and
    // the caller gets a pointer it does not own.
    part->Release();
    return part;
}

}  // namespace

// Adds in 64 bits and clamps to the int range, so a full stack of 2147483647 plus 5 stays at
// 2147483647 instead of turning negative.
int oCItemContainer::SaturatingAdd(int a, int b) {
    const long long sum = static_cast<long long>(a) + b;
    return static_cast<int>(std::clamp<long long>(sum, INT_MIN, INT_MAX));
}

// Expects an item from Unlink that still carries the list's reference. The world must list it
// before that reference is dropped, or the item could be destroyed on the way out.
oCItem* oCItemContainer::HandOutItem(oCItem* item) {
    if (oCWorld* world = GameWorld()) {
        world->AddVobToLists(item);
        zASSERT_REASON(item->GetRefCtr() > 1,
                       "Removing item with refcount <=1 from inventory will cause it to be deleted...");
    }
    // Without a world the list's reference may be the last one; it is then kept so that the
    // returned pointer stays valid.
    if (item->GetRefCtr() > 1) item->Release();
    return item;
}

// Returns the entry that now represents the item, which is another object when it was merged into
// a stack. Callers must go on with the returned pointer, because the list takes no reference on a
// merged item. An item that is already listed is not added twice.
oCItem* oCItemContainer::Insert(oCItem* item) {
    if (!item) return nullptr;
    if (item->IsStackable())
        for (oCItem* listed : contents)
            if (listed != item && listed->GetInstanceIndex() == item->GetInstanceIndex()) {
                listed->SetAmount(SaturatingAdd(listed->GetAmount(), item->GetAmount()));
                DetachFromGameWorld(item);
                return listed;
            }
    if (Contains(item)) return item;
    InsertSorted(item);
    CheckSelection();
    // Detaching comes after InsertSorted has taken its reference, so the item survives leaving the
    // world.
    DetachFromGameWorld(item);
    return item;
}

bool oCItemContainer::Remove(oCItem* item) {
    const int index = IndexOf(item);
    if (!item || index < 0) return false;
    Unlink(static_cast<size_t>(index));
    if (oCWorld* world = GameWorld()) world->AddVobToLists(item);
    // Released only after the world has listed the item. Without a world this may be the last
    // reference, so the caller should not use the item afterwards unless it holds its own.
    item->Release();
    return true;
}

// Taking 3 from a stack of 10 returns a new item of 3 and leaves 7; taking 10 or more returns the
// listed item itself with its full amount. Null for an unlisted item or an amount below 1.
oCItem* oCItemContainer::RemoveAmount(oCItem* item, int amount) {
    const int index = IndexOf(item);
    if (!item || index < 0 || amount <= 0) return nullptr;
    if (amount >= item->GetAmount()) return HandOutItem(Unlink(static_cast<size_t>(index)));
    oCItem* part = SplitOff(item, amount);
    // The stack shrinks only once the part exists, so a failed split loses nothing.
    if (part) item->SetAmount(item->GetAmount() - amount);
    return part;
}

// ---- archive --------------------------------------------------------------------------------------------

void oCItemContainer::WriteToArchive(zCArchiver& arc) {
    if (!arc.InSaveGame()) return;
    arc.WriteChunkStart("contents", 0);
    // The count goes first because reading needs it to know how many numbered entries to ask for.
    arc.WriteInt("itemNr", GetNumItems());
    for (size_t i = 0; i < contents.size(); ++i) arc.WriteObject(("item" + std::to_string(i)).c_str(), contents[i]);
    arc.WriteChunkEnd();
}

void oCItemContainer::ReadFromArchive(zCArchiver& arc) {
    if (!arc.InSaveGame()) return;
    // The entries stand in the chunk "contents"; text archives find them
    // only inside it.
    const bool inChunk = arc.ReadChunkStart("contents");
    int count = 0;
    zArcReadCount(arc, "itemNr", count);
    // Bounds a damaged count: a negative one reads nothing, and a huge one stops at 4096.
    count = std::clamp(count, 0, kMaxContainerItems);
    for (int i = 0; i < count && !arc.IsDamaged(); ++i) {
        oCItem* item = arc.ReadObjectAs<oCItem>(("item" + std::to_string(i)).c_str());
        if (!item) continue;
        // Insert sorts and merges again, so the stored order doesn't matter and entries join
        // whatever is already listed. It takes its own reference if it lists the item, so the one
        // from reading is released next.
        Insert(item);
        item->Release();
    }
    // Skips what is left of the chunk, for example after the count was clamped, so that the next
    // reader starts behind it.
    if (inChunk) arc.SkipOpenChunk();
}
