// Item-react modules: how an NPC reacts when another character hands it an
// item. Each module is an instance of the script class "C_ITEMREACT" (a
// 28-byte block): the NPC that reacts, the item (by instance, or by item
// flags when the instance is below 0) and the script function that decides.
// The game session builds one manager from all instances at its start.
#pragma once

#include "engine/script/zScriptBlock.h"

#include <cstdint>
#include <memory>
#include <vector>

class oCItem;
class oCNpc;
class zCScriptParser;

class oCItemReactModule {
public:
    static constexpr uint32_t kScriptBlockSize = 28;
    static constexpr uint32_t OFS_REACT_NPC = 0;
    static constexpr uint32_t OFS_ITEM_FLAGS = 12;
    static constexpr uint32_t OFS_ITEM_INSTANCE = 16;
    static constexpr uint32_t OFS_ITEM_AMOUNT = 20;
    static constexpr uint32_t OFS_REACTION = 24;

    // The block with the defaults the instance code starts from.
    oCItemReactModule();

    int GetReactNpc() const { return block.GetInt(OFS_REACT_NPC); }
    int GetItemFlags() const { return block.GetInt(OFS_ITEM_FLAGS); }
    int GetItemInstance() const { return block.GetInt(OFS_ITEM_INSTANCE); }
    int GetItemAmount() const { return block.GetInt(OFS_ITEM_AMOUNT); }
    int GetReaction() const { return block.GetFunc(OFS_REACTION); }
    // Whether the module answers for this receiver and item.
    bool Matches(int receiverInstance, int itemInstance, uint32_t itemFlags) const;
    // Stores the amount in ITEM_AMOUNT and runs REACTION; its int result.
    int Run(zCScriptParser& parser, int amount);

    zCScriptBlock* GetScriptBlock() { return &block; }

private:
    zCScriptBlock block{kScriptBlockSize};
};

class oCItemReactManager {
public:
    // Every C_ITEMREACT instance of the script becomes a module; the one
    // declared last comes first. A null parser or a script without the class
    // gives an empty manager.
    explicit oCItemReactManager(zCScriptParser* parser);
    ~oCItemReactManager();
    oCItemReactManager(const oCItemReactManager&) = delete;
    oCItemReactManager& operator=(const oCItemReactManager&) = delete;

    // Binds SELF = receiver, OTHER = giver, ITEM = item and returns the first
    // module that matches, or null.
    oCItemReactModule* FindModule(oCNpc* giver, oCNpc* receiver, oCItem* item);
    int GetNumModules() const { return static_cast<int>(modules.size()); }
    zCScriptParser* GetParser() const { return parser; }

private:
    zCScriptParser* parser = nullptr;
    std::vector<std::unique_ptr<oCItemReactModule>> modules;  // front first
};
